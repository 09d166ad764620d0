#!/usr/bin/python3
# Drives the dashboard's web application in headless Chromium: list, live updates, the max_logs cut, search, keys,
# replay, the modified-replay dialog, copy formats, views, changelog, QR code, colour schemes and a foreign origin.
# Arguments: dashboard URL, platform URL, screenshot folder, browser profile folder. Exits 1 on the first failure.
import json
import sys
import time
import urllib.request

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.common.action_chains import ActionChains
from selenium.common.exceptions import StaleElementReferenceException

dashboard, platform, shots, profile = sys.argv[1:5]

options = webdriver.ChromeOptions()
options.binary_location = '/usr/bin/chromium'
for flag in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1400,900',
             '--user-data-dir=' + profile, '--no-first-run', '--disable-extensions'):
    options.add_argument(flag)
browser = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAILED:', what, flush=True)


def wait(condition, what, limit=15):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            if condition():
                return True
        except Exception:
            pass
        time.sleep(0.05)
    check(False, what)
    return False


def js(script, *args):
    return browser.execute_script(script, *args)


def ids():
    return [row.get_attribute('data-id') for row in browser.find_elements(By.CSS_SELECTOR, '#rows .row')]


def selected():
    rows = browser.find_elements(By.CSS_SELECTOR, '#rows .row.selected')
    return rows[0].get_attribute('data-id') if rows else None


def record_id():
    return js('const s = window.ravlinDashboard.state.selected; return s ? s.id : null;')


def key(k, *mods):
    chain = ActionChains(browser)
    for m in mods:
        chain = chain.key_down(m)
    chain = chain.send_keys(k)
    for m in mods:
        chain = chain.key_up(m)
    chain.perform()


def push(entry):
    secret = browser.find_element(By.ID, 'internalDashboard').get_attribute('data-secret')
    req = urllib.request.Request(dashboard + '/api/logs', data=json.dumps(entry).encode(), method='POST',
                                 headers={'Content-Type': 'application/json', 'X-Dashboard-Secret': secret})
    urllib.request.urlopen(req).read()


def calls(path):
    return [c for c in js('return window.fetchCalls || [];') if path in c['url']]


def click(selector):
    # The page re-renders as records arrive; an element found just before may be replaced.
    deadline = time.time() + 10
    while True:
        try:
            browser.find_element(By.CSS_SELECTOR, selector).click()
            return
        except StaleElementReferenceException:
            if time.time() > deadline:
                raise
            time.sleep(0.05)


def shot(name):
    browser.save_screenshot(shots + '/' + name + '.png')


try:
    browser.get(dashboard + '/')
    js("localStorage.clear();")
    browser.get(dashboard + '/')
    # Fetches are recorded from here on.
    js("""window.fetchCalls = []; const plain = window.fetch;
          window.fetch = (url, init) => { window.fetchCalls.push({url: String(url), method: (init && init.method) || 'GET',
              body: init && init.body ? String(init.body) : null, headers: init && init.headers ? init.headers : {}});
              return plain(url, init); };""")
    wait(lambda: ids() == ['hook-1', 'json-1', 'bad-json', 'html-1'], 'the list shows the seeded requests newest first')
    check(browser.title == 'Sharing shop.test - Ravlin', 'title: ' + browser.title)
    wait(lambda: record_id() == 'hook-1', 'the newest record is loaded first')
    wait(lambda: browser.execute_script('return document.fonts.check("14px Inter") && document.fonts.check("12px \\"Fira Code\\"")'),
         'the embedded fonts load')
    check(browser.find_element(By.ID, 'listEnd').text == 'No more requests', 'closing line of the list')
    badges = {row.get_attribute('data-id'): row.find_element(By.CSS_SELECTOR, '.badge').get_attribute('class')
              for row in browser.find_elements(By.CSS_SELECTOR, '#rows .row')}
    check('pending' in badges['hook-1'] and 'status-2' in badges['json-1'] and 'status-5' in badges['bad-json']
          and 'status-4' in badges['html-1'], 'status badges by first digit: %s' % badges)
    label = browser.find_element(By.CSS_SELECTOR, '#rows .row[data-id="hook-1"] .plugin-label')
    check(label.text == 'push to main' and label.get_attribute('title') == 'push to main - GitHub', 'plugin label and tooltip')
    durations = [d.text for d in browser.find_elements(By.CSS_SELECTOR, '#rows .duration')]
    check(durations[1] in ('41 ms', '42 ms') and all(d.endswith(' ms') and d[:-3].isdigit() for d in durations),
          'durations in whole milliseconds: %s' % durations)

    # Plugin details: only http(s) links, spans and line breaks render; other markup shows as text.
    wait(lambda: browser.find_element(By.CSS_SELECTOR, '[data-section="pluginDetails"]'), 'plugin details shown')
    plugin = browser.find_element(By.CSS_SELECTOR, '[data-section="pluginDetails"]')
    check('GitHub: push to main' in plugin.text, 'plugin details title')
    links = plugin.find_elements(By.CSS_SELECTOR, 'td a')
    check([a.get_attribute('href') for a in links] == ['https://example.test/repo', 'https://example.test/cmp'],
          'only the https links render, with either quote mark')
    check('<a href="javascript:alert(1)">me</a>' in plugin.text, 'a javascript: link shows as text')
    check("<a href='javascript:alert(2)'>you</a>" in plugin.text, 'a single-quoted javascript: link shows as text')
    check(plugin.find_elements(By.CSS_SELECTOR, 'td span.font-mono'), 'a single-quoted span class renders')
    check(plugin.find_elements(By.CSS_SELECTOR, 'td span.tag') and plugin.find_elements(By.CSS_SELECTOR, 'td br'),
          'spans and line breaks render')
    check('x & y<b>bold</b>' in plugin.text and not plugin.find_elements(By.CSS_SELECTOR, 'td b'), 'other markup as text')
    post = browser.find_element(By.CSS_SELECTOR, '[data-section="postData"]')
    check('two|pipe' in post.text, 'post parameters')
    shot('light-webhook')

    # A live message for a listed id updates that row in place; a new one comes first and cuts the list to max_logs.
    push({'id': 'json-1', 'duration': 99, 'request_method': 'POST', 'request_uri': '/api/orders?page=2&sort=new',
          'plugin_data': None, 'status_code': 302})
    wait(lambda: ids() == ['hook-1', 'json-1', 'bad-json', 'html-1'] and
         browser.find_element(By.CSS_SELECTOR, '#rows .row[data-id="json-1"] .badge').text == '302',
         'an update replaces the row in place')
    # A replay asked from outside the page is logged and arrives as a new entry.
    secret = browser.find_element(By.ID, 'internalDashboard').get_attribute('data-secret')
    urllib.request.urlopen(urllib.request.Request(dashboard + '/api/replay/html-1', headers={'X-Dashboard-Secret': secret})).read()
    wait(lambda: len(ids()) == 4 and ids()[1:] == ['hook-1', 'json-1', 'bad-json'] and ids()[0] not in ('html-1', 'hook-1'),
         'a new entry comes first and the oldest goes')
    live = ids()[0]

    # Search: two letters and an empty term show the full list; "/..." filters locally; three letters ask the server.
    box = browser.find_element(By.ID, 'search')
    # Search runs on each input event, before send_keys returns.
    box.send_keys('or')
    check(ids() == [live, 'hook-1', 'json-1', 'bad-json'] and not calls('/api/logs/search'), 'two letters: full list')
    box.clear()
    box.send_keys('/api')
    wait(lambda: ids() == ['json-1', 'bad-json'], 'a slash term filters locally')
    check(not calls('/api/logs/search'), 'a slash term sends no search')
    box.clear()
    box.send_keys('orders')
    wait(lambda: ids() == ['json-1'], 'a server search shows its result')
    searches = calls('/api/logs/search')
    check(searches and searches[-1]['method'] == 'POST' and json.loads(searches[-1]['body']) == {'search_term': 'orders'}
          and searches[-1]['headers'].get('Content-Type') == 'application/json', 'search request: %s' % searches[-1:])
    wait(lambda: record_id() == 'json-1', 'the first result is loaded')
    box.send_keys(Keys.CONTROL, 'a')
    box.send_keys(Keys.BACKSPACE)
    wait(lambda: ids() == [live, 'hook-1', 'json-1', 'bad-json'], 'an empty term shows the full list')

    # Views of the response: JSON first for JSON, Raw for JSON that does not parse, Preview for HTML in a sandbox.
    js('document.activeElement.blur()')
    click('#rows .row[data-id="json-1"]')
    wait(lambda: record_id() == 'json-1', 'click selects a row')
    # The detail may be drawn again once the record arrives: the checks look up its sections afresh until then.
    wait(lambda: browser.find_element(By.CSS_SELECTOR, '[data-section="queryParameters"]').text.count('page') == 1, 'query parameters')
    wait(lambda: browser.find_elements(By.CSS_SELECTOR, '.body-section .json-tree'), 'a JSON request body as a tree')
    click('.tab[data-tab="response"]')
    active = lambda: browser.find_element(By.CSS_SELECTOR, '.view.active').get_attribute('data-view')
    wait(lambda: active() == 'json', 'a JSON response opens on the JSON view')
    shot('light-json')
    key(Keys.ARROW_DOWN)
    wait(lambda: record_id() == 'bad-json', 'arrow down: next request')
    click('.tab[data-tab="response"]')
    wait(lambda: active() == 'raw' and [v.get_attribute('data-view') for v in browser.find_elements(By.CSS_SELECTOR, '.view')] ==
         ['raw', 'preview'], 'JSON that does not parse opens on Raw without a JSON view')

    # Navigation wraps at both ends of the list.
    key(Keys.ARROW_DOWN)
    wait(lambda: record_id() == live, 'next on the last entry selects the first')
    key(Keys.ARROW_UP)
    wait(lambda: record_id() == 'bad-json', 'previous on the first selects the last')

    # The HTML preview: the body's script has no access to this page.
    push({'id': 'html-1', 'duration': 1, 'request_method': 'GET', 'request_uri': '/page', 'plugin_data': None,
          'status_code': 404})
    wait(lambda: 'html-1' in ids(), 'the html entry is back')
    click('#rows .row[data-id="html-1"]')
    wait(lambda: record_id() == 'html-1', 'html record')
    click('.tab[data-tab="response"]')
    wait(lambda: active() == 'preview', 'an HTML response opens on Preview')
    frame = browser.find_element(By.CSS_SELECTOR, 'iframe.preview')
    check(frame.get_attribute('sandbox') == 'allow-scripts' and frame.size['height'] >= 490, 'the frame is sandboxed, 500 high')
    browser.switch_to.frame(frame)
    wait(lambda: browser.find_element(By.ID, 'h').text == 'sandboxed', 'the preview script runs without the parent')
    browser.switch_to.default_content()
    check(browser.title == 'Sharing shop.test - Ravlin', 'the preview did not reach the page')
    shot('light-preview')

    # Copy formats of a key and value table; the last one chosen is offered first.
    click('.tab[data-tab="request"]')
    click('#rows .row[data-id="hook-1"]')
    wait(lambda: record_id() == 'hook-1', 'hook record')
    copy = lambda fmt: click('[data-section="postData"] .copy-as[data-format="%s"]' % fmt)
    copy('Markdown')
    check(js('return window.lastCopied') == '| Key | Value |\n| --- | --- |\n| a | 1 |\n| b | two\\|pipe |', 'Markdown copy')
    wait(lambda: browser.find_element(By.CSS_SELECTOR, '[data-section="postData"] .copy-as').get_attribute('data-format') == 'Markdown',
         'the chosen format is offered first')
    copy('JSON')
    check(js('return window.lastCopied') == '{\n  "a": "1",\n  "b": "two|pipe"\n}', 'JSON copy')
    copy('PHP')
    check(js('return window.lastCopied') == "$postData = [\n    'a' => 1,\n    'b' => 'two|pipe',\n];", 'PHP copy: %r' % js('return window.lastCopied'))
    # Read in one script: a copy may redraw the section between a lookup and a read of it.
    check(js('return document.querySelector(\'[data-section="postData"]\').hasAttribute("open")'),
          'copying leaves the section open')
    check(len(browser.find_elements(By.CSS_SELECTOR, '[data-section="pluginDetails"] .copy-menu')) == 1, 'one copy menu per table')
    click('#curlButton')
    check(js('return window.lastCopied').startswith('curl '), 'copy as cURL')

    # Replay selects the replayed request when it arrives, even while following is off.
    key('f')
    check(not browser.find_element(By.ID, 'follow').is_selected(), 'f switches following off')
    push({'id': 'quiet-1', 'duration': 1, 'request_method': 'GET', 'request_uri': '/quiet', 'plugin_data': None, 'status_code': 200})
    wait(lambda: ids()[0] == 'quiet-1', 'new entry listed')
    # The entry was handled when it was listed: without following, its record is not even asked for.
    check(record_id() == 'hook-1' and not calls('/api/log/quiet-1'), 'without following the selection stays')
    key('r')
    wait(lambda: record_id() not in ('hook-1', None) and ids()[0] == record_id(), 'the replayed request is selected')
    check(calls('/api/replay/hook-1'), 'replay asks the server')

    # The modified-replay dialog, on the replayed copy of the webhook.
    replayed = record_id()
    click('#modifiedButton')
    dialog = browser.find_element(By.ID, 'modifiedDialog')
    boxes = lambda: dialog.find_elements(By.CSS_SELECTOR, 'tbody input[type=checkbox]')
    check(all(b.is_selected() for b in boxes()) and browser.find_element(By.ID, 'replayAll').is_selected(), 'all rows ticked')
    boxes()[0].click()
    check(js("return document.getElementById('replayAll').indeterminate") is True, 'some ticked: in-between state')
    check(dialog.find_elements(By.CSS_SELECTOR, 'tbody tr')[0].find_element(By.CSS_SELECTOR, '.header-name').get_attribute('disabled') is not None,
          'an unticked row is not editable')
    click('#replayAddHeader')
    last = dialog.find_elements(By.CSS_SELECTOR, 'tbody tr')[-1]
    check(last.find_element(By.CSS_SELECTOR, '.header-name').get_attribute('value') == 'Header' and
          last.find_element(By.CSS_SELECTOR, '.header-value').get_attribute('value') == 'Value', 'added row')
    name = last.find_element(By.CSS_SELECTOR, '.header-name')
    name.clear()
    name.send_keys('X Bad!')
    check(name.get_attribute('value') == 'X-Bad-', 'a header name is cleaned while edited')
    shot('light-modified')
    click('#replayReset')
    check(len(boxes()) == len(js("return Object.keys(window.ravlinDashboard.state.selected.request.headers)")) and
          all(b.is_selected() for b in boxes()), 'reset reloads the fields')
    click('#replayAll')
    check(not any(b.is_selected() for b in boxes()), 'the column box clears every row')
    browser.find_element(By.ID, 'replayMethod').send_keys('PUT')
    click('#replaySend')
    check(not browser.find_elements(By.ID, 'modifiedDialog'), 'the dialog closes at once')
    sent = calls('/api/replay-modified')
    body = json.loads(sent[-1]['body']) if sent else {}
    check(body.get('headers') == {} and body.get('method') == 'PUT' and body.get('uri') == '/webhook' and
          body.get('body') == 'a=1&b=two|pipe', 'modified replay without rows sends empty headers: %s' % body)
    click('#modifiedButton')
    click('#replaySend')
    sent = calls('/api/replay-modified')
    headers = json.loads(sent[-1]['body'])['headers']
    check(list(headers)[:2] == ['Host', 'X-Original-Host'] and headers.get('x-ravlin-request-id') == replayed,
          'ticked headers in the record order: %s' % headers)

    # Keys: QR code, copying the URL, focusing the search, clearing.
    key('q')
    wait(lambda: browser.find_element(By.CSS_SELECTOR, '#qrDialog svg.qr').size['width'] == 170, 'q shows the QR code')
    shot('light-qr')
    key(Keys.ESCAPE)
    key('l')
    check(js('return window.lastCopied') == 'https://demo.share.test', 'l copies the public URL')
    key('k', Keys.CONTROL)
    check(js('return document.activeElement.id') == 'search', 'Ctrl+K focuses the search box')
    key('q')
    check(not browser.find_elements(By.ID, 'qrDialog'), 'keys are ignored in an input')
    js('document.activeElement.blur()')
    js('document.activeElement.blur()')

    # The changelog: a button with a dot while entries are unseen; opening marks them and records them as seen.
    button = browser.find_element(By.ID, 'changelogButton')
    check(button.is_displayed() and 'dot' in button.get_attribute('class'), 'the changelog button with its dot')
    button.click()
    panel = browser.find_element(By.ID, 'changelog')
    check('Dec 1, 2026' in panel.text and 'Jan 9, 2026' in panel.text, 'dates as short month, day and year')
    check(len(panel.find_elements(By.CSS_SELECTOR, '.entry.unseen .new-dot')) == 2, 'unseen entries are marked')
    check(panel.find_element(By.CSS_SELECTOR, 'code').text == 'r', 'backquoted spans as code')
    more = panel.find_element(By.LINK_TEXT, 'Learn more')
    check(more.get_attribute('target') == '_blank' and more.get_attribute('href') == 'https://example.test/c2', 'Learn more link')
    check('dot' not in button.get_attribute('class'), 'the dot goes once seen')
    shot('light-changelog')
    key(Keys.ESCAPE)

    # Colour schemes.
    click('#schemeButton')
    click('.menu-item[data-scheme="dark"]')
    check('dark' in browser.find_element(By.TAG_NAME, 'html').get_attribute('class'), 'dark scheme')
    push({'id': 'json-1', 'duration': 42, 'request_method': 'POST', 'request_uri': '/api/orders?page=2&sort=new',
          'plugin_data': None, 'status_code': 201})
    wait(lambda: 'json-1' in ids(), 'json entry listed again')
    click('#rows .row[data-id="json-1"]')
    wait(lambda: record_id() == 'json-1', 'json again')
    shot('dark-json')
    key('q')
    fill = browser.find_element(By.CSS_SELECTOR, '#qrDialog svg.qr rect').get_attribute('fill')
    check(fill == '#18181b', 'the QR code in the dark colours')
    shot('dark-qr')
    key(Keys.ESCAPE)
    browser.refresh()
    wait(lambda: 'dark' in browser.find_element(By.TAG_NAME, 'html').get_attribute('class'), 'the scheme survives a reload')
    wait(lambda: not browser.find_element(By.ID, 'follow').is_selected(), 'following stays off after a reload')
    wait(lambda: browser.find_element(By.ID, 'changelogButton').is_displayed() and
         'dot' not in browser.find_element(By.ID, 'changelogButton').get_attribute('class'), 'seen entries stay seen')
    check(js('return window.ravlinDashboard.state.copyFormat') == 'PHP', 'the last copy format survives a reload')
    key('l', Keys.CONTROL)
    wait(lambda: ids() == [] and browser.find_element(By.ID, 'listEnd').text == 'No requests yet', 'Ctrl+L clears the list')
    wait(lambda: 'Waiting for incoming requests' in browser.find_element(By.ID, 'detail').text and
         browser.find_element(By.CSS_SELECTOR, '#detail svg.qr').size['width'] == 170, 'the empty view with its QR code')
    shot('dark-empty')
    click('#schemeButton')
    click('.menu-item[data-scheme="light"]')
    shot('light-empty')

    # Without an answer from the platform there is no changelog button.
    urllib.request.urlopen(platform + '/fail').read()
    browser.refresh()
    wait(lambda: ids() == [] and browser.find_element(By.ID, 'listEnd').text == 'No requests yet', 'reloaded')
    wait(lambda: js('return window.ravlinDashboard.state.changelogAnswered') is True, 'the changelog request ended')
    check(not browser.find_element(By.ID, 'changelogButton').is_displayed(), 'a failed changelog shows no button')

    # A page of another origin can neither read the list nor open a tunnel.
    browser.get(platform + '/evil')
    result = browser.execute_async_script("""
        const done = arguments[arguments.length - 1];
        const base = arguments[0];
        const out = {};
        fetch(base + '/api/logs').then(r => r.text()).then(t => { out.logs = 'read ' + t; }, e => { out.logs = 'failed'; })
          .then(() => fetch(base + '/api/tunnel', {method: 'POST', headers: {'Content-Type': 'application/json'},
                                                     body: JSON.stringify({url: 'http://x.test'})}))
          .then(r => { out.tunnel = 'answered ' + r.status; }, e => { out.tunnel = 'failed'; })
          .then(() => fetch(base + '/api/tunnel', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'},
                                                     body: JSON.stringify({url: 'http://x.test'})}))
          .then(r => { out.simple = 'sent'; }, e => { out.simple = 'failed'; })
          .then(() => done(out));
    """, dashboard)
    check(result.get('logs') == 'failed', 'another origin reads no list: %s' % result)
    check(result.get('tunnel') == 'failed', 'another origin opens no tunnel: %s' % result)
finally:
    browser.quit()

if failures:
    print('%d checks failed' % len(failures))
    sys.exit(1)
print('all checks passed')
