#!/usr/bin/python3
# Drives the Studio widget in headless Chromium as a user would: Alt+Shift+S and the badge open the panel; in the
# Studio window a terminal, started by the user, runs a command and shows it again after a reload; the model picker
# asks for a provider, and follows the one the user connects; a prompt is answered by the coding agent, its change
# and a new file show in Changes and are committed with the user's message, then once more without a model and
# pushed, and not at all without a message, and new files of any name, one named in Latin-1, are discarded;
# dump()s of other tabs arrive, the last request's only; the PHP shell; a workspace is made, opened in its own Studio
# merged and deleted; in the page's frame a search opens a file, whose Save leads to the Studio window, where the file
# is saved, its syntax error the language server reports, and the saved change is discarded in Changes; after a
# reload the remembered terminal is attached by the user's click; a second terminal is killed; the full-page Studio of
# another site; the build dashboard's projects and AI controls; Plix going away and coming back while the Studio is
# open, a prompt typed meanwhile kept; the site secured from its panel; a new conversation whose question the page's
# frame shows and its own script can neither fetch a token for, open a socket for, read nor answer by message, and
# whose run is then stopped; a question and a plan that wait stay shown through a switch, a reload, a link and a
# second tab, until the Studio window opened from one tab answers them, and the conversation's next run asks anew
# in the tab and the window that answered; the agent's sidecar restarted, its conversations and the shown one's
# messages are listed again; Changes of a site without git offers no
# commit; a PHP fatal error, as the dump loader reported it, and a page that throws reach
# Plix, the prompt sent from that page carries its error from the chip the panel shows, a prompt sent after the page
# pushed a new address names that one, and a visitor's line that only reads like a PHP error is none; the clicks from
# a prompt typed on the page to an approved write, and from one typed in the open Studio window, are counted.
# Arguments: screenshot folder, browser profile folder.
# Prints "STEP <name>" as it goes and "RESULT <json>" at the end; exits 1 on the first failure.
import json
import re
import sys
import time
import urllib.parse
import urllib.request

from browser_wait import Failed, wait
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.webelement import WebElement
from selenium.webdriver.support.ui import Select

shots, profile, configuration = sys.argv[1:4]

options = webdriver.ChromeOptions()
options.binary_location = '/usr/bin/chromium'
for flag in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1400,900',
             '--user-data-dir=' + profile, '--no-first-run', '--disable-extensions',
             '--host-resolver-rules=MAP *.test 127.0.0.1'):
    options.add_argument(flag)
browser = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


def keep_shadow_roots():
    """The loader keeps its frame in a closed shadow root; a page's own script that runs first can keep it, and so
    does the walk, to reach the panel (in each tab it opens)."""
    browser.execute_cdp_cmd('Page.addScriptToEvaluateOnNewDocument', {'source': (
        'const attach = Element.prototype.attachShadow;'
        'Element.prototype.attachShadow = function (init) { const root = attach.call(this, init); this.grabbedRoot = root;'
        ' return root; };')})


keep_shadow_roots()
result = {}
inside = [False]  # whether the walk's scripts run in the page's frame of the Studio


clicks = [0]  # the user's clicks so far, each press before typing in the frame too


def in_studio_window():
    """The walk's scripts run in a top-level document of the Studio (the Studio window, the full-page Studio)."""
    return not inside[0] and '//' + STUDIO_HOST + '/' in browser.current_url


class UsersElement(WebElement):
    """In the page's frame the Studio takes a click only once the frame has stood still under the pointer, and keys
    only after the user's own press in it; the Studio window a click only once the user's pointer has moved inside it,
    and keys after a press: the walk's clicks come across the window and rest on their element until the Studio would
    take them, its typing clicks first."""

    def click(self):
        clicks[0] += 1
        window = in_studio_window()
        if (not inside[0] and not window) or self.tag_name == 'option':
            return super().click()
        wait(lambda: self.size['width'] and self.size['height'], 'the element to click is shown', 10)
        self.parent.execute_script('arguments[0].scrollIntoView({block: "nearest"});', self)
        chain = ActionChains(self.parent)
        if window:
            chain.move_to_element_with_offset(self, 0, 0).move_by_offset(3, 2).move_by_offset(-3, -2)
        else:
            chain.move_to_element(self)
        chain.perform()
        wait(lambda: self.parent.execute_script('return window.__PLIX_STUDIO__.canAct();'), 'the Studio takes the click', 10)
        ActionChains(self.parent).click().perform()

    def send_keys(self, *value):
        if inside[0]:
            self.click()
        elif in_studio_window() and not self.parent.execute_script(
                'const w = window.__PLIX_STUDIO__.watcher; return w.state && w.state().pressed;'):
            # A press of the user's first: on the field, or for a terminal's hidden input on the terminal itself.
            target = self.parent.execute_script(
                'const e = arguments[0]; return e.classList.contains("xterm-helper-textarea") ? e.closest(".xterm") : e;', self)
            target.click()
        return super().send_keys(*value)


browser._web_element_cls = UsersElement


# The panel is a document of the Studio's own origin: framed by the site's page, or the whole tab on the full-page
# Studio. Scripts about the panel run in that document, the others in the page.
STUDIO_HOST = 'studio.plix.localhost'
# The Studio window of the shop: what grants a power (answers, terminals, the PHP shell) is given there only.
STUDIO_WINDOW = 'http://' + STUDIO_HOST + '/?site=shop.test'


def to_page():
    browser.switch_to.default_content()
    inside[0] = False


def to_panel():
    to_page()
    if '//' + STUDIO_HOST + '/' in browser.current_url:
        return
    browser.switch_to.frame(browser.execute_script(
        "return document.querySelector('plix-studio-frame').grabbedRoot.querySelector('iframe');"))
    inside[0] = True


def js(script, *args):
    if 'plix-studio-panel' in script or '.connection.' in script:
        to_panel()
    else:
        to_page()
    return browser.execute_script(script, *args)


def panel_shown():
    """The page shows the Studio's frame (the full-page Studio is always shown)."""
    to_page()
    if '//' + STUDIO_HOST + '/' in browser.current_url:
        return True
    return browser.execute_script("const h = document.querySelector('plix-studio-frame'); return Boolean(h && !h.hidden);")


def shot(name):
    browser.save_screenshot(shots + '/' + name + '.png')


PANEL = "document.querySelector('plix-studio-panel')"


def q(selector):
    return js('const p = ' + PANEL + '; return p ? p.shadowRoot.querySelector(arguments[0]) : null;', selector)


def text(selector):
    return js('const p = ' + PANEL + '; const e = p && p.shadowRoot.querySelector(arguments[0]); return e ? e.textContent : "";',
              selector) or ''


def visible(selector):
    return panel_shown() and can_act() and js('const p = ' + PANEL + '; const e = p && p.shadowRoot.querySelector(arguments[0]);'
                                'return Boolean(e && !p.hidden && e.getClientRects().length);', selector)


def button(label, within=''):
    """The panel's visible button (or link) whose text is label."""
    return js('const p = ' + PANEL + '; if (!p) return null;'
              'for (const b of p.shadowRoot.querySelectorAll(arguments[1] + " button, " + arguments[1] + " a.button"))'
              '  if (b.textContent.trim() === arguments[0] && b.getClientRects().length) return b;'
              'return null;', label, within or '.frame')


def can_act():
    """The Studio takes input: shown whole to the user for a moment, not covered (it refuses clicks and keys before);
    in the page's frame once the pointer has rested on it too, as the walk's clicks do."""
    to_panel()
    # The Studio window's own wait (the pointer's move inside it) is the click's.
    return browser.execute_script('const s = window.__PLIX_STUDIO__; return Boolean(s && s.connection &&'
                                  ' (s.framed ? s.watcher.whole() : true));')


def click(label, within=''):
    def attempt():
        if not can_act():
            return False
        found = button(label, within)
        if not found:
            return False
        found.click()
        return True
    wait(attempt, 'a button "' + label + '"')


def click_q(selector, what, limit=30):
    """Clicks the element once it is there; a list drawn again meanwhile is looked at again."""
    def attempt():
        if not can_act():
            return False
        element = q(selector)
        if not element:
            return False
        element.click()
        return True
    wait(attempt, what, limit)


def tab(name):
    click_q('[data-tab=' + name + ']', 'the tab ' + name)
    wait(lambda: visible('#panel-' + name), 'the view ' + name)


def ready():
    return js('return window.__PLIX_STUDIO__ && window.__PLIX_STUDIO__.status;') == 'ready'


def terminal_text():
    return js('const p = ' + PANEL + '; const rows = p && p.shadowRoot.querySelector('
              '"#panel-terminals [data-terminal]:not([hidden]) .xterm-rows");'
              'return rows ? Array.from(rows.children, (row) => row.textContent).join("\\n") : "";') or ''


def chord():
    to_page()
    ActionChains(browser).key_down(Keys.ALT).key_down(Keys.SHIFT).send_keys('s').key_up(Keys.SHIFT).key_up(Keys.ALT).perform()


def send(message):
    return js('return window.__PLIX_STUDIO__.connection.send(arguments[0]);', message)


def site_error(site):
    """What Plix keeps of the site's last page error, as the MCP tool site_error and /cli/site/error read it."""
    with open(configuration) as file:
        port = json.load(file)['apiPort']
    direct = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with direct.open('http://127.0.0.1:%d/cli/site/error?site=%s' % (port, site), timeout=10) as answer:
        return json.load(answer)


def served(path):
    """What the shop's web server serves at path, the site's own file as it is now."""
    asked = urllib.request.Request('http://127.0.0.1' + path, headers={'Host': 'shop.test', 'Cache-Control': 'no-cache'})
    with urllib.request.build_opener(urllib.request.ProxyHandler({})).open(asked, timeout=10) as answer:
        return answer.read()


def approved_write(name, content, key, most):
    """The agent wrote the file once the user approved it: the site serves it changed, and the user's clicks since
    the count began, kept under key, are at most most."""
    wait(lambda: 'Wrote %s.' % name in text('#panel-chat [data-role=transcript]'), 'the agent writes ' + name)
    result[key] = clicks[0]
    if served('/' + name) != content:
        raise Failed('the approved write did not change ' + name)
    if clicks[0] > most:
        raise Failed('from a prompt to the approved write of %s took %d clicks' % (name, clicks[0]))


def model_names():
    return js('const p = ' + PANEL + "; const s = p.shadowRoot.querySelector('#panel-chat select[aria-label=Model]');"
              'return s && !s.hidden ? Array.from(s.options, (o) => o.textContent) : [];') or []


def dashboard_models():
    return js('const p = ' + PANEL + "; const s = p.shadowRoot.querySelector('#panel-projects select[aria-label=Model]');"
              'return s && !s.hidden ? Array.from(s.options, (o) => o.textContent) : [];') or []


def dashboard_model():
    return js('const p = ' + PANEL + "; return p.shadowRoot.querySelector('#panel-projects select[aria-label=Model]').value;")


def commit_state():
    return text('#panel-changes [data-role=commit-state]')


def discard(row, what):
    """Discards a listed file as the user does: its Discard button, then the same button's "Discard for good?". The
    question stands 4 s: a click that a loaded machine delays past it asks anew instead of acting, so the question
    is clicked again while the row is listed and asks."""
    click_q(row + ' button.danger', 'the discard button of ' + what)
    asked = []

    def discarded():
        if not q(row):
            return True
        if can_act() and text(row + ' button.danger').strip() == 'Discard for good?':
            q(row + ' button.danger').click()
            asked.append(time.time())
        return False
    try:
        wait(discarded, '"Discard for good?" discards ' + what)
    except Failed as failed:
        raise Failed('%s; the question clicked %d times, the button says "%s", the state "%s"' % (
            failed, len(asked), text(row + ' button.danger').strip(), commit_state())) from None


# What a site's own script tries, run in the page as the site's code runs: its answers as text.
HOSTILE = """
return (async () => {
const tried = {};
const asked = (address) => fetch(address, {method: 'POST'}).then(r => 'answered ' + r.status, e => 'failed ' + e.name);
const socket = (address) => new Promise((done) => {
  let ws;
  try { ws = new WebSocket(address); } catch (e) { return done('refused'); }
  ws.onopen = () => { ws.send(JSON.stringify({type: 'gondal.run', code: 'echo 1;'})); done('opened'); };
  ws.onerror = () => done('refused');
});
tried.ownToken = await asked('/__plix/studio/token?site=' + location.hostname);
tried.studioToken = await asked('http://studio.plix.localhost/__plix/studio/token?site=' + location.hostname);
tried.ownSocket = await socket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/__plix/ai/ws?site=' + location.hostname + '&token=x');
tried.studioSocket = await socket('ws://studio.plix.localhost/__plix/ai/ws?site=' + location.hostname + '&token=x');
const frame = document.querySelector('plix-studio-frame').grabbedRoot.querySelector('iframe');
tried.frameDocument = frame.contentDocument ? 'read' : 'none';
try { tried.frameWindow = frame.contentWindow.document.title; } catch (e) { tried.frameWindow = e.name; }
for (const answer of [{type: 'question.answer', answer: 'navy'}, {type: 'answer', value: 'navy'},
                      {type: 'prompt', text: 'play:full-run'}, {type: 'studio.visible', open: true}])
  frame.contentWindow.postMessage(answer, '*');
return tried;
})();
"""


ELSEWHERE = 'Answer in the Studio window'


def still_asked():
    """The question of the running conversation is shown in the page's frame, and nobody answered it."""
    shown = text('#panel-chat [data-role=transcript]')
    return 'Which blue?' in shown and button(ELSEWHERE, '#panel-chat') is not None and 'You answered: navy' not in shown


def ensure_terminal(shown=None):
    """The shown terminal; none starts by itself: with none open the view shows only the button that starts one (no
    empty terminal area to type into), and the user's click on it starts the first."""
    wait(lambda: q('#panel-terminals .xterm-helper-textarea') or button('Start a terminal', '#panel-terminals'), 'the terminals')
    if not q('#panel-terminals .xterm-helper-textarea'):
        # Remembered terminals are offered to attach again by a click; nothing else is shown beside the button.
        if visible('#panel-terminals [data-role=terminal]') or (
                visible('#panel-terminals .terminal-tabs') and not q('#panel-terminals [data-attach]')):
            raise Failed('the terminals show an area that takes typing into nothing')
        if shown:
            shot(shown)
        click('Start a terminal', '#panel-terminals')
    wait(lambda: q('#panel-terminals .xterm-helper-textarea'), 'a terminal')


def type_in_terminal(line):
    area = wait(lambda: q('#panel-terminals [data-terminal]:not([hidden]) .xterm-helper-textarea'), 'the terminal input')
    area.send_keys(line + Keys.ENTER)


step = 'start'
try:
    # The badge on a served page turns ready; a click opens the panel beside the page, which keeps its layout.
    step = 'badge'
    print('STEP', step, flush=True)
    browser.get('http://shop.test/')
    wait(ready, 'the badge turns ready')
    before = js("const r = document.querySelector('h1').getBoundingClientRect(); return [r.left, r.top, r.width,"
                "getComputedStyle(document.body).margin, getComputedStyle(document.body).fontFamily];")
    shot('01-badge')
    # Alt+Shift+S from closed opens the panel, which stays open; the chord again closes it.
    chord()
    wait(lambda: visible('.frame'), 'Alt+Shift+S opens the panel')
    time.sleep(0.5)  # what a second action of the same chord would have undone by now
    if not visible('.frame'):
        raise Failed('the panel closed again on the same Alt+Shift+S')
    shot('01a-chord-opened')
    chord()
    wait(lambda: not visible('.frame'), 'Alt+Shift+S closes the panel')
    js("return document.querySelector('plix-studio-badge').shadowRoot.querySelector('button');").click()
    wait(lambda: visible('.frame'), 'the panel opens')
    after = js("const r = document.querySelector('h1').getBoundingClientRect(); return [r.left, r.top, r.width,"
               "getComputedStyle(document.body).margin, getComputedStyle(document.body).fontFamily];")
    if before != after:
        raise Failed('the page changed its layout or styles: %s -> %s' % (before, after))
    width = js('return ' + PANEL + '.getBoundingClientRect().width;')
    # Resized from the keyboard on its edge; the width is kept for the site.
    grip = q('.grip')
    grip.send_keys(Keys.ARROW_LEFT)
    grip.send_keys(Keys.ARROW_LEFT)
    wider = js('return ' + PANEL + '.getBoundingClientRect().width;')
    if round(wider - width) != 48:
        raise Failed('the panel is %s wide after two steps from %s (%s)' % (wider, width, js('const s = window.__PLIX_STUDIO__; return [s.connection.status, s.refused, s.visible];')))
    result['width'] = wider
    shot('02-panel')

    # A terminal, in the Studio window: a command and its output; after a reload the terminal is attached again and
    # shows it.
    step = 'terminal'
    print('STEP', step, flush=True)
    browser.get(STUDIO_WINDOW + '&tab=terminals')
    wait(ready, 'the Studio window connects')
    # The window names its site, in its title and its header.
    if not browser.title.endswith('shop.test \u2014 Plix Studio') or text('header [data-role=site]') != 'shop.test':
        raise Failed('the Studio window does not name its site: %r, %r' % (browser.title, text('header [data-role=site]')))
    tab('terminals')
    ensure_terminal('03a-terminals-none-yet')
    time.sleep(0.5)
    type_in_terminal('echo fresh-line > brand-new.txt; echo hi')
    wait(lambda: re.search(r'^hi\s*$', terminal_text(), re.M), 'the terminal shows "hi": ' + terminal_text())
    shot('03-terminal')
    browser.refresh()
    wait(ready, 'the badge is ready again after the reload')
    wait(lambda: visible('#panel-terminals'), 'the panel reopens on the terminals after the reload')
    # Offered again, attached by the user's click, not by the address or the stored state.
    if q('#panel-terminals .xterm'):
        raise Failed('a remembered terminal was attached by itself after the reload')
    click_q('#panel-terminals [data-attach="shell-1"]', 'the remembered terminal offered again')
    wait(lambda: re.search(r'^hi\s*$', terminal_text(), re.M), 'the terminal replays its output after the reload')
    shot('04-terminal-replayed')
    # A second terminal beside it, which is killed again.
    click('+ Terminal', '#panel-terminals')
    wait(lambda: q('#panel-terminals [data-terminal-tab="shell-2"]'), 'a second terminal')
    time.sleep(0.5)
    type_in_terminal('echo second')
    wait(lambda: re.search(r'^second\s*$', terminal_text(), re.M), 'the second terminal runs: ' + terminal_text())
    click_q('#panel-terminals [data-kill="shell-2"]', 'the kill button')
    wait(lambda: not q('#panel-terminals [data-terminal-tab="shell-2"]'), 'the second terminal is gone')
    wait(lambda: re.search(r'^hi\s*$', terminal_text(), re.M), 'the first terminal is shown again')
    # The terminals remembered are the shop's: the blog's Studio window, of the same origin and its storage, offers
    # none of them.
    browser.get('http://' + STUDIO_HOST + '/?site=blog.test&tab=terminals')
    wait(ready, 'the blog\'s Studio window connects')
    tab('terminals')
    wait(lambda: button('Start a terminal', '#panel-terminals'), 'the blog\'s terminals')
    if q('#panel-terminals [data-attach]'):
        raise Failed('the blog\'s Studio window offers the shop\'s terminals: %s' % text('#panel-terminals'))
    browser.get(STUDIO_WINDOW)
    wait(ready, 'the shop\'s Studio window connects again')
    tab('terminals')
    click_q('#panel-terminals [data-attach="shell-1"]', 'the shop\'s terminal offered again')
    wait(lambda: re.search(r'^hi\s*$', terminal_text(), re.M), 'the shop\'s terminal attached again')

    # A prompt: the agent streams its work, asks a question and proposes a plan; its reply and change come.
    step = 'conversation'
    print('STEP', step, flush=True)
    tab('chat')
    prompt = wait(lambda: q('#panel-chat textarea[aria-label=Prompt]'), 'the prompt box')
    # No provider connected: the picker offers no model that cannot run, and says what to do.
    wait(lambda: visible('#panel-chat [data-role=connect-provider]'), '"Connect a provider" with none connected')
    if model_names():
        raise Failed('models offered with no provider connected: %s' % model_names())
    shot('05a-connect-a-provider')
    # The user connects the model server: the open picker follows, by the provider's names, on the stored default.
    send({'type': 'opencode.auth.set', 'providerId': 'local', 'key': 'local-key'})
    wait(lambda: len(model_names()) == 2, 'the connected provider\'s models in the picker: %s' % model_names())
    if sorted(model_names()) != ['Local model server · coder-large', 'Local model server · coder-small']:
        raise Failed('the picker shows %s' % model_names())
    if visible('#panel-chat [data-role=connect-provider]'):
        raise Failed('"Connect a provider" is still shown')
    result['model'] = js('const p = ' + PANEL + "; return p.shadowRoot.querySelector('#panel-chat select[aria-label=Model]').value;")
    if result['model'] != 'opencode:local/coder-large':
        raise Failed('the picker starts on %s, not the stored default' % result['model'])
    shot('05b-models')
    prompt.send_keys('play:full-run')
    click('Send', '#panel-chat')
    # A second prompt while the agent waits for the answer: it waits too, shown below what the first run says.
    wait(lambda: button('navy', '#panel-chat'), 'the agent asks its question')
    prompt.send_keys('And then the reply. play:reply')
    click('Send', '#panel-chat')
    click('navy', '#panel-chat')
    click('Approve', '#panel-chat')
    wait(lambda: 'The buttons are navy now.' in text('#panel-chat [data-role=transcript]'), 'the agent replies')
    wait(lambda: 'Done.' in text('#panel-chat [data-role=transcript]'), 'the waiting prompt is answered')
    transcript = text('#panel-chat [data-role=transcript]')
    if not transcript.index('The buttons are navy now.') < transcript.index('And then the reply.') < transcript.index('Done.'):
        raise Failed('the waiting prompt is not shown after the answer it waited for: %s' % transcript)
    for part in ('play:full-run', 'The buttons live in the stylesheet.', 'Read', 'Edit', 'You answered: navy', 'Plan approved'):
        if part not in transcript:
            raise Failed('the transcript lacks "%s": %s' % (part, transcript))
    wait(lambda: button('Stop', '#panel-chat') is None, 'the agent is done')
    shot('05-conversation')

    # Changes: the agent's file with its diff; committed with a message.
    step = 'changes'
    print('STEP', step, flush=True)
    tab('changes')
    click_q('#panel-changes [data-path$="style.css"] button', 'style.css is changed')
    wait(lambda: '+button { color: navy; }' in text('#panel-changes [data-role=diff]'), 'the diff of style.css')
    shot('06-changes')
    # A new file shows its content as added lines.
    click_q('#panel-changes [data-path$="brand-new.txt"] button', 'brand-new.txt is new')
    wait(lambda: '+fresh-line' in text('#panel-changes [data-role=diff]'), 'the diff of the new file: ' +
         text('#panel-changes [data-role=diff]'))
    shot('06a-new-file')
    q('#panel-changes input[aria-label="Commit message"]').send_keys('Navy buttons')
    click('Commit', '#panel-changes')
    wait(lambda: 'Committed' in commit_state(), 'the commit is made: ' + commit_state(), 60)
    wait(lambda: 'No changes' in text('#panel-changes [data-role=changed-files]'), 'nothing is left to commit')
    shot('07-committed')
    # The provider removed: the picker follows; a commit with a message needs no model and is pushed.
    send({'type': 'opencode.auth.remove', 'providerId': 'local'})
    tab('chat')
    wait(lambda: visible('#panel-chat [data-role=connect-provider]') and not model_names(), 'the picker follows the removal')
    tab('terminals')
    type_in_terminal('echo two > second.txt; echo SECOND-READY')
    wait(lambda: re.search(r'^SECOND-READY\s*$', terminal_text(), re.M), 'the second file: ' + terminal_text())
    tab('changes')
    click_q('#panel-changes [data-path$="second.txt"] button', 'second.txt is new')
    q('#panel-changes input[aria-label="Commit message"]').send_keys('Second without a model')
    click('Commit and push', '#panel-changes')
    wait(lambda: 'Committed and pushed' in commit_state(), 'the commit is pushed: ' + commit_state(), 60)
    wait(lambda: 'No changes' in text('#panel-changes [data-role=changed-files]'), 'nothing is left after the push')
    # No message and no model: the run says so, and commits nothing.
    tab('terminals')
    type_in_terminal('echo three > third.txt; echo THIRD-READY')
    wait(lambda: re.search(r'^THIRD-READY\s*$', terminal_text(), re.M), 'the third file: ' + terminal_text())
    tab('changes')
    click_q('#panel-changes [data-path$="third.txt"] button', 'third.txt is new')
    click('Commit', '#panel-changes')
    wait(lambda: 'Nothing was committed' in commit_state(), 'the run says nothing was committed: ' + commit_state(), 60)
    if not q('#panel-changes [data-path$="third.txt"]'):
        raise Failed('third.txt was committed without a message')
    shot('07a-nothing-committed')
    discard('#panel-changes [data-path$="third.txt"]', 'third.txt')
    wait(lambda: 'No changes' in text('#panel-changes [data-role=changed-files]'), 'third.txt is discarded')
    # A new file whose name git would quote: listed by its own name, with its own diff, and discarded.
    tab('terminals')
    type_in_terminal('echo accent-line > "caf\u00e9 menu.php"; echo ACCENT-READY')
    wait(lambda: re.search(r'^ACCENT-READY\s*$', terminal_text(), re.M), 'the accented file: ' + terminal_text())
    tab('changes')
    click_q('#panel-changes [data-path="caf\u00e9 menu.php"] button', 'caf\u00e9 menu.php is listed by its name')
    wait(lambda: '+accent-line' in text('#panel-changes [data-role=diff]'), 'the diff of the accented file: ' +
         text('#panel-changes [data-role=diff]'))
    discard('#panel-changes [data-path="caf\u00e9 menu.php"]', 'the accented file')
    wait(lambda: 'No changes' in text('#panel-changes [data-role=changed-files]'), 'the accented file is discarded')
    # A new file whose name is Latin-1 bytes, no UTF-8: shown with its bad byte replaced, discarded by its bytes.
    tab('terminals')
    type_in_terminal("printf 'latin-line\\n' > \"$(printf 'caf\\351 plat.txt')\"; echo LATIN-READY")
    wait(lambda: re.search(r'^LATIN-READY\s*$', terminal_text(), re.M), 'the Latin-1 file: ' + terminal_text())
    tab('changes')
    # Its bad byte is shown by its value, so that names alike in all but that byte are told apart.
    wait(lambda: 'caf\u27e80xE9\u27e9 plat.txt' in text('#panel-changes [data-role=changed-files]'),
         'the Latin-1 name is shown with its byte: ' + text('#panel-changes [data-role=changed-files]'))
    discard('#panel-changes [data-path="caf\ufffd plat.txt"]', 'the Latin-1 file')
    wait(lambda: 'No changes' in text('#panel-changes [data-role=changed-files]'),
         'the Latin-1 file is discarded: ' + text('#panel-changes'))
    # A name with a right-to-left override and a tag character: both are named in its row, nothing reorders it.
    tab('terminals')
    type_in_terminal("printf 'x\\n' > \"$(printf 'inv\\342\\200\\256fdp\\363\\240\\201\\201.php')\"; echo HIDDEN-READY")
    wait(lambda: re.search(r'^HIDDEN-READY\s*$', terminal_text(), re.M), 'the hidden-character file: ' + terminal_text())
    tab('changes')
    wait(lambda: 'inv\u27e8U+202E\u27e9fdp\u27e8U+E0041\u27e9.php' in text('#panel-changes [data-role=changed-files]'),
         'the hidden characters are named: ' + text('#panel-changes [data-role=changed-files]'))
    discard('#panel-changes [data-path="inv\u202efdp\U000e0041.php"]', 'that file')
    wait(lambda: 'No changes' in text('#panel-changes [data-role=changed-files]'), 'that file is discarded')

    # Dumps: a dump() of a request in another tab arrives while the tab is open.
    step = 'dumps'
    print('STEP', step, flush=True)
    tab('dumps')
    time.sleep(1)
    main = browser.current_window_handle
    browser.switch_to.new_window('tab')
    keep_shadow_roots()
    browser.get('http://shop.test/?dump=1')
    browser.close()
    browser.switch_to.window(main)
    wait(lambda: 'studio-dump-42' in text('#panel-dumps [data-role=dumps]'), 'the dump arrives: ' + text('#panel-dumps'))
    if '$order = ' not in text('#panel-dumps [data-role=dumps]'):
        raise Failed('the dump is not named as the code names it: ' + text('#panel-dumps [data-role=dumps]'))
    # A second request: with "Keep across requests" off, its dump replaces the first one's.
    first = q('#panel-dumps [data-role=dumps] .dump')
    browser.switch_to.new_window('tab')
    keep_shadow_roots()
    browser.get('http://shop.test/?dump=1')
    browser.close()
    browser.switch_to.window(main)
    wait(lambda: q('#panel-dumps [data-role=dumps] .dump') != first, 'the second request\'s dump arrives')
    shown = js('const p = ' + PANEL + "; return p.shadowRoot.querySelectorAll('#panel-dumps [data-role=dumps] .dump').length;")
    if shown != 1:
        raise Failed('%d dumps shown after a new request with "Keep across requests" off' % shown)
    shot('08-dumps')

    # The PHP shell.
    step = 'shell'
    print('STEP', step, flush=True)
    tab('shell')
    code = q('#panel-shell textarea')
    code.clear()
    code.send_keys('return 6 * 7;')
    click('Run', '#panel-shell')
    wait(lambda: text('#panel-shell [data-role=shell-value]').strip() == '42', 'the shell answers 42: ' + text('#panel-shell'), 60)
    shot('09-shell')

    # The site, in the dark.
    step = 'site'
    print('STEP', step, flush=True)
    tab('site')
    wait(lambda: 'http://shop.test' in text('#panel-site'), 'the site information')
    q('header button[aria-label="Dark or light"]').click()
    wait(lambda: js('return ' + PANEL + ".shadowRoot.querySelector('.frame').dataset.theme;") == 'dark', 'the dark theme')
    shot('10-site-dark')
    tab('dev')
    wait(lambda: 'Dev stack' in text('#panel-dev'), 'the dev panel')
    shot('11-dev')
    q('header button[aria-label="Dark or light"]').click()

    # Workspaces: made from the panel, opened in its own Studio, changed there and merged into the base.
    step = 'workspace'
    print('STEP', step, flush=True)
    tab('workspaces')
    click('Create workspace', '#panel-workspaces')
    link = wait(lambda: q('#panel-workspaces [data-role=open-new-workspace]'), 'the workspace is made: ' +
                text('#panel-workspaces [data-role=workspace-state]'), 120)
    address = link.get_attribute('href')
    result['workspace'] = address
    shot('12-workspace-created')
    link.click()
    # The workspace's Studio window, on the Studio's own origin, for the workspace's host.
    workspace_host = urllib.parse.parse_qs(urllib.parse.urlparse(address).query)['site'][0]
    if not address.startswith('http://' + STUDIO_HOST + '/'):
        raise Failed('the workspace\'s Studio is not opened on the Studio\'s origin: ' + address)
    wait(lambda: '//' + STUDIO_HOST + '/' in browser.current_url and 'site=' + workspace_host in browser.current_url,
         'the workspace page opens')
    wait(lambda: visible('.frame') and js('return ' + PANEL + ".hasAttribute('data-full');"), 'its full-page Studio')
    tab('workspaces')
    wait(lambda: 'This page is the workspace' in text('#panel-workspaces'), 'the page knows it is the workspace', 60)
    tab('terminals')
    ensure_terminal()
    time.sleep(0.5)
    type_in_terminal('echo made-here > feature.txt && git add feature.txt && git -c user.name=t -c user.email=t@t '
                     'commit -qm feature && echo COMMITTED')
    wait(lambda: re.search(r'^COMMITTED\s*$', terminal_text(), re.M), 'the commit in the workspace: ' + terminal_text())
    tab('workspaces')
    click('Merge into base', '#panel-workspaces')
    wait(lambda: 'Merged' in text('#panel-workspaces [data-role=workspace-state]'), 'the merge: ' +
         text('#panel-workspaces [data-role=workspace-state]'), 120)
    shot('13-workspace-merged')

    # Files: a search with previews opens a file, which is edited and saved.
    step = 'files'
    print('STEP', step, flush=True)
    browser.get('http://shop.test/?tab=files')
    wait(ready, 'the badge is ready on the site again')
    if round(js('return ' + PANEL + '.getBoundingClientRect().width;')) != round(wider):
        raise Failed('the width was not kept for the site')
    # The panel opens itself on the tab the address names once its script has loaded; a click on the badge before
    # that would close it again.
    try:
        wait(lambda: visible('#panel-files'), 'the panel opens on its files', 10)
    except Failed:
        js("return document.querySelector('plix-studio-badge').shadowRoot.querySelector('button');").click()
        tab('files')
    def search_and_open():
        """Files: the search with previews, and the file it found in the editor."""
        search = wait(lambda: visible('#panel-files input[type=search]') and q('#panel-files input[type=search]'), 'the search box')
        search.send_keys('Hello' + Keys.ENTER)
        click_q('#panel-files [data-role=search-results] [data-path$="index.php"]', 'index.php matches')
        found = wait(lambda: visible('#panel-files textarea.editor:not([hidden])') and q('#panel-files textarea.editor:not([hidden])'),
                     'the editor')
        wait(lambda: 'Hello' in found.get_attribute('value'), 'the file is in the editor')
        return found

    editor = search_and_open()
    if 'mark' not in js('return ' + PANEL + ".shadowRoot.querySelector('#panel-files [data-role=search-results]').innerHTML;"):
        raise Failed('the match is not marked in its preview')
    # The page's frame shows the file; it is saved in the Studio window, to which the frame's Save leads.
    wait(lambda: button('Open in the Studio window', '#panel-files'), 'the frame\'s Save leads to the Studio window')
    if button('Save', '#panel-files'):
        raise Failed('the page\'s frame offers to save the file')
    browser.get(STUDIO_WINDOW + '&tab=files')
    wait(ready, 'the Studio window connects')
    tab('files')
    editor = search_and_open()
    editor.send_keys(Keys.CONTROL, Keys.END)
    editor.send_keys('<!-- saved from the Studio -->')
    click('Save', '#panel-files')
    wait(lambda: 'Saved' in text('#panel-files'), 'the file is saved')
    # The language server's diagnostics follow the edits of a PHP file.
    wait(lambda: 'No problems found' in text('#panel-files [data-role=diagnostics]'), 'the language server looked at the file')
    editor.send_keys(Keys.CONTROL, Keys.END)
    editor.send_keys(Keys.ENTER + '<?php $broken = ;')
    wait(lambda: 'syntax error' in text('#panel-files [data-role=diagnostics]').lower(), 'the syntax error is reported: ' +
         text('#panel-files [data-role=diagnostics]'))
    shot('14-files')
    # The saved change is in Changes, and discarded there.
    tab('changes')
    click_q('#panel-changes [data-path$="index.php"] button.link', 'index.php is changed')
    wait(lambda: '+<!-- saved from the Studio -->' in text('#panel-changes [data-role=diff]'), 'the diff of the saved file')
    discard('#panel-changes [data-path$="index.php"]', 'index.php')
    wait(lambda: 'No changes' in text('#panel-changes [data-role=changed-files]'), 'the change is discarded')
    # The workspace, merged, is deleted from the site's Studio window.
    tab('workspaces')
    click('Delete', '#panel-workspaces')
    click('Delete for good?', '#panel-workspaces')
    wait(lambda: 'No workspaces yet' in text('#panel-workspaces [data-role=workspaces]'), 'the workspace is deleted: ' +
         text('#panel-workspaces'), 60)
    shot('15-workspace-deleted')

    # The inspector's Studio tile on another site: the full-page Studio, not the site's own 404.
    step = 'full-page'
    print('STEP', step, flush=True)
    browser.get('http://blog.test/plix-studio?from=site_inspector')
    wait(lambda: visible('.frame') and js('return ' + PANEL + ".hasAttribute('data-full');"), 'the full-page Studio')
    if 'Not found by router' in js('return document.body.textContent;'):
        raise Failed('the site answered /plix-studio')
    wait(ready, 'the full-page Studio connects')
    tab('site')
    wait(lambda: 'http://blog.test' in text('#panel-site'), 'the blog\'s site information')
    shot('16-full-page')

    # The build dashboard, typed: the user's own navigation, so its Studio window has the powers its AI controls need.
    # The AI controls follow the provider the user connects, the default model is chosen there and the provider is
    # disconnected again; its projects, with their page titles, searched.
    step = 'dashboard'
    print('STEP', step, flush=True)
    browser.get('http://__plix-build__.test/')
    wait(lambda: js('return window.__PLIX_STUDIO__.connection.powers;'), 'the typed dashboard has the Studio window\'s powers')
    wait(lambda: q('[data-role=projects] [data-site=shop]') and q('[data-role=projects] [data-site=blog]'), 'the projects list')
    wait(lambda: text('[data-site=shop] [data-role=title]') == 'Shop', 'the shop\'s page title: ' + text('[data-role=projects]'))
    wait(lambda: visible('#panel-projects [data-role=connect-provider]'), '"Connect a provider" on the dashboard with none connected')
    if dashboard_models():
        raise Failed('the dashboard offers models with no provider connected: %s' % dashboard_models())
    send({'type': 'opencode.auth.set', 'providerId': 'local', 'key': 'local-key'})
    wait(lambda: '2 models' in text('#panel-projects [data-role=providers] [data-provider=local]'),
         'the connected provider with its models: ' + text('#panel-projects [data-role=providers]'))
    wait(lambda: len(dashboard_models()) == 2, 'the default-model box offers the provider\'s models: %s' % dashboard_models())
    if dashboard_model() != 'opencode:local/coder-large':
        raise Failed('the default-model box starts on %s, not the stored default' % dashboard_model())
    Select(q('#panel-projects select[aria-label=Model]')).select_by_visible_text('Local model server · coder-small')
    result['dashboardModel'] = dashboard_model()
    shot('17-dashboard')
    click('Disconnect', '#panel-projects [data-provider=local]')
    click('Disconnect for good?', '#panel-projects [data-provider=local]')
    wait(lambda: 'No provider connected' in text('#panel-projects [data-role=providers]') and
         visible('#panel-projects [data-role=connect-provider]') and not dashboard_models(),
         'the dashboard follows the disconnection: ' + text('#panel-projects [data-role=providers]'))
    shot('17a-dashboard-disconnected')
    q('#panel-projects input[type=search]').send_keys('blo')
    wait(lambda: q('[data-role=projects] [data-site=blog]') and not q('[data-role=projects] [data-site=shop]'), 'the search')
    shot('17b-dashboard-search')

    # Plix goes away and comes back on another port: the panel says so, and reconnects by itself.
    step = 'reconnect'
    browser.get(STUDIO_WINDOW + '&tab=shell')
    wait(ready, 'the Studio window connects again')
    wait(lambda: visible('#panel-shell'), 'the panel reopens')
    print('STEP offline', flush=True)
    wait(lambda: 'not reachable' in text('.notice') and visible('.notice'), 'the panel says Plix is not reachable')
    shot('18-offline')
    # A prompt typed meanwhile waits for the connection, and stays in the transcript once it is back.
    tab('chat')
    q('#panel-chat textarea[aria-label=Prompt]').send_keys('Typed while away. play:reply')
    click('Send', '#panel-chat')
    print('STEP online', flush=True)
    wait(ready, 'the panel reconnects', 60)
    wait(lambda: not visible('.notice'), 'the notice goes once connected')
    away = lambda: text('#panel-chat [data-role=transcript]')
    wait(lambda: 'Typed while away.' in away() and away().rfind('Done.') > away().find('Typed while away.'),
         'the prompt typed while Plix was away is answered below it: ' + away(), 60)
    time.sleep(1)
    if 'Typed while away.' not in away():
        raise Failed('the prompt typed while Plix was away left the transcript: ' + away())
    tab('shell')
    code = q('#panel-shell textarea')
    code.clear()
    code.send_keys('return 6 * 7;')
    click('Run', '#panel-shell')
    wait(lambda: text('#panel-shell [data-role=shell-value]').strip() == '42', 'the shell answers again', 60)
    shot('19-reconnected')

    # The site's own actions: secured from its panel.
    step = 'secure'
    tab('site')
    click('Secure with https', '#panel-site')
    wait(lambda: 'Done' in text('#panel-site [data-role=site-action-state]'), 'the site is secured: ' +
         text('#panel-site [data-role=site-action-state]'), 90)
    wait(lambda: q('#panel-site button[data-action=unsecure]'), 'the panel shows the site secured')
    shot('20-secured')

    # A new conversation, whose run is stopped while the agent waits for an answer.
    step = 'stop'
    print('STEP', step, flush=True)
    browser.get('http://shop.test/?tab=chat')
    wait(ready, 'the badge is ready on the site again')
    time.sleep(1)  # the panel, open on this site before, opens again by itself
    if not panel_shown():
        js("return document.querySelector('plix-studio-badge').shadowRoot.querySelector('button');").click()
    tab('chat')
    count = lambda: js('const p = ' + PANEL + "; return p.shadowRoot.querySelectorAll('#panel-chat select[aria-label=Conversation] option').length;")
    before = count()
    click('New', '#panel-chat')
    wait(lambda: count() == before + 1, 'the new conversation is listed')
    q('#panel-chat textarea[aria-label=Prompt]').send_keys('play:full-run')
    click('Send', '#panel-chat')
    # In the page's frame the question is shown, and answered in the Studio window.
    wait(still_asked, 'the agent asks its question')
    shot('21a-question-pending')

    # The page's own scripts, while the question waits: no token, no socket, no look into the Studio's document,
    # and no answer posted to the frame.
    step = 'page-scripts'
    print('STEP', step, flush=True)
    tried = js(HOSTILE)
    expected = {'ownToken': 'answered 403', 'studioToken': 'failed TypeError', 'ownSocket': 'refused',
                'studioSocket': 'refused', 'frameDocument': 'none', 'frameWindow': 'SecurityError'}
    if tried != expected:
        raise Failed('a page script reached the Studio: %s' % tried)
    result['pageScripts'] = tried
    time.sleep(1)
    if not still_asked():
        raise Failed('a message from the page answered the question')
    click('Stop', '#panel-chat')
    wait(lambda: button('Stop', '#panel-chat') is None, 'the run stops', 60)
    wait(lambda: 'The run ended before this was answered.' in text('#panel-chat [data-role=transcript]'), 'the question is closed')
    shot('21-stopped')

    # A question and a plan that wait stay wherever their conversation is shown: after a switch and back, a reload,
    # a link followed, in a second tab whose panel opens later; an answer in the Studio window opened from one tab
    # takes them from the other.
    step = 'questions'
    print('STEP', step, flush=True)
    asking = lambda: q('#panel-chat [data-role=write-content]') and button(ELSEWHERE, '#panel-chat')
    conversation = lambda: q('#panel-chat select[aria-label=Conversation]').get_attribute('value')
    click('New', '#panel-chat')
    wait(lambda: count() == before + 2, 'a conversation for the questions')
    q('#panel-chat textarea[aria-label=Prompt]').send_keys('play:questions')
    click('Send', '#panel-chat')
    wait(asking, 'the agent asks to write')
    # The whole file it would write, its hidden character named; no answer to give in the page's frame.
    shown = text('#panel-chat [data-role=write-content]')
    if 'first line' not in shown or 'third' not in shown or '\u27e8U+202E\u27e9' not in shown:
        raise Failed('the write question shows %r' % shown)
    if button('Write', '#panel-chat') or button('Allow for this conversation', '#panel-chat'):
        raise Failed('the page\'s frame offers an answer')
    asked = conversation()
    shot('21a-write-question')
    click('New', '#panel-chat')
    wait(lambda: count() == before + 3 and conversation() != asked, 'another conversation')
    wait(lambda: not asking(), 'the other conversation shows no question')
    if 'waits for you' not in js('const p = ' + PANEL + "; return p.shadowRoot.querySelector("
                                 "'#panel-chat select[aria-label=Conversation] option[value=\"' + arguments[0] + '\"]').textContent;", asked):
        raise Failed('the list does not say the asking conversation waits')
    Select(q('#panel-chat select[aria-label=Conversation]')).select_by_value(asked)
    wait(asking, 'the question again after switching back')
    wait(lambda: button('Stop', '#panel-chat'), 'its run is shown running')
    browser.refresh()
    wait(ready, 'the badge is ready after the reload')
    # The panel opens on the tab the address names; the conversations' tab is marked as waiting.
    wait(lambda: q('[data-tab=chat][data-attention]') or visible('#panel-chat'), 'the conversations wait for an answer')
    tab('chat')
    wait(asking, 'the question after a reload')
    wait(lambda: button('Stop', '#panel-chat'), 'Stop after a reload')
    js("document.querySelector('h1').insertAdjacentHTML('afterend', '<a id=plix-next href=\"/?next=1\">next</a>');"
       "document.getElementById('plix-next').click(); return true;")
    wait(lambda: 'next=1' in browser.current_url and ready(), 'the link is followed')
    tab('chat')
    wait(asking, 'the question after following a link')
    first = browser.current_window_handle
    browser.switch_to.new_window('tab')
    keep_shadow_roots()
    browser.get('http://shop.test/')
    wait(ready, 'the second tab is ready, its panel closed')
    time.sleep(1)  # the session has said all it says to a new tab by now
    if visible('.frame'):
        raise Failed('the second tab opened its panel by itself')
    # The closed panel's badge says that a question waits.
    wait(lambda: js("const b = document.querySelector('plix-studio-badge'); return b.hasAttribute('data-waiting') &&"
                    " b.shadowRoot.querySelector('button').textContent;") == 'Plix Studio \u00b7 a question waits',
         'the badge says a question waits')
    shot('21b0-badge-waits')
    js("return document.querySelector('plix-studio-badge').shadowRoot.querySelector('button');").click()
    tab('chat')
    wait(asking, 'the question in the second tab, opened later')
    shot('21b-second-tab')
    second = browser.current_window_handle
    handles = set(browser.window_handles)
    click(ELSEWHERE, '#panel-chat')
    studio = wait(lambda: (set(browser.window_handles) - handles), 'the Studio window opens').pop()
    browser.switch_to.window(studio)
    wait(ready, 'the Studio window connects')
    wait(lambda: button('Write', '#panel-chat'), 'the question in the Studio window')
    # Its site is named above the question, and the window's title says a question waits.
    if text('#panel-chat [data-role=ask-site]') != 'shop.test \u00b7 the agent asks' or not browser.title.startswith('(1) shop.test'):
        raise Failed('the question does not name its site: %r, %r' % (text('#panel-chat [data-role=ask-site]'), browser.title))
    click('Write', '#panel-chat')
    wait(lambda: 'You answered: Write' in text('#panel-chat [data-role=transcript]'), 'the answer in the Studio window')
    wait(lambda: button('Approve', '#panel-chat'), 'the plan card in the Studio window')
    shot('21c-studio-window')
    browser.switch_to.window(first)
    wait(lambda: not asking(), 'the question answered in the Studio window leaves the first tab')
    wait(lambda: 'Answered in another window.' in text('#panel-chat [data-role=transcript]'), 'the first tab says where')
    wait(lambda: 'Keep the note short.' in text('#panel-chat [data-role=transcript]') and button(ELSEWHERE, '#panel-chat'),
         'the plan waits in the first tab')
    # The plan, answered in the Studio window, ends the run in every tab.
    browser.switch_to.window(studio)
    click('Approve', '#panel-chat')
    browser.switch_to.window(first)
    wait(lambda: 'Both were answered.' in text('#panel-chat [data-role=transcript]'), 'the run goes on to its end')
    wait(lambda: button('Stop', '#panel-chat') is None, 'the run ends in the first tab')
    shot('21d-answered')
    # A second prompt in the same conversation asks again, under the same ids the script uses: drawn anew in the tab
    # and in the Studio window, whatever each answered before, and answered in the window.
    answered = text('#panel-chat [data-role=transcript]').count('Both were answered.')
    q('#panel-chat textarea[aria-label=Prompt]').send_keys('play:questions')
    click('Send', '#panel-chat')
    wait(asking, 'the second run asks to write in the tab whose window answered before')
    browser.switch_to.window(studio)
    wait(lambda: q('#panel-chat [data-role=write-content]') and button('Write', '#panel-chat'),
         'the second run\'s question in the Studio window that answered the first one')
    click('Write', '#panel-chat')
    wait(lambda: button('Approve', '#panel-chat'), 'the second run\'s plan in the Studio window that approved the first one')
    click('Approve', '#panel-chat')
    browser.switch_to.window(first)
    wait(lambda: text('#panel-chat [data-role=transcript]').count('Both were answered.') > answered,
         'the second run goes on to its end')
    wait(lambda: button('Stop', '#panel-chat') is None, 'the second run ends in the first tab')
    browser.switch_to.window(second)
    wait(lambda: button(ELSEWHERE, '#panel-chat') is None, 'the plan card leaves the second tab')
    wait(lambda: button('Stop', '#panel-chat') is None, 'the run ends in the second tab')
    if 'The run ended before this was answered.' in text('#panel-chat [data-role=transcript]'):
        raise Failed('an answered question is called unanswered: ' + text('#panel-chat [data-role=transcript]'))
    browser.close()
    browser.switch_to.window(studio)
    browser.close()
    browser.switch_to.window(first)

    # From a prompt typed on the page to the agent's Write approved and the file changed, every click of the user's
    # counted (the press in the frame before typing too): the first time through the page's panel and the Studio
    # window its question opens, then with that window open, all in it.
    step = 'clicks'
    print('STEP', step, flush=True)
    browser.switch_to.new_window('tab')
    keep_shadow_roots()
    page_tab = browser.current_window_handle
    browser.get('http://shop.test/')
    wait(ready, 'the badge is ready on a fresh tab')
    clicks[0] = 0
    js("return document.querySelector('plix-studio-badge').shadowRoot.querySelector('button');").click()
    wait(lambda: visible('.frame'), 'the panel opens')
    if not visible('#panel-chat'):
        tab('chat')
    q('#panel-chat textarea[aria-label=Prompt]').send_keys('Count the clicks. play:write-first')
    click('Send', '#panel-chat')
    wait(lambda: 'counted-first.txt' in text('#panel-chat [data-role=transcript]') and button(ELSEWHERE, '#panel-chat'),
         'the agent asks to write in the page\'s panel')
    handles = set(browser.window_handles)
    click(ELSEWHERE, '#panel-chat')
    window = wait(lambda: (set(browser.window_handles) - handles), 'the Studio window opens at the question').pop()
    browser.switch_to.window(window)
    wait(ready, 'the Studio window connects')
    click('Write', '#panel-chat')
    approved_write('counted-first.txt', b'counted\n', 'clicksFirstTime', 5)
    shot('21e-first-write')
    # The window open: a prompt typed there (one press in the prompt box), sent, its question answered there.
    clicks[0] = 0
    box = q('#panel-chat textarea[aria-label=Prompt]')
    box.click()
    box.send_keys('Once more. play:write-again')
    click('Send', '#panel-chat')
    wait(lambda: 'counted-again.txt' in text('#panel-chat [data-role=transcript]') and button('Write', '#panel-chat'),
         'the agent asks again in the Studio window')
    click('Write', '#panel-chat')
    approved_write('counted-again.txt', b'again\n', 'clicksInTheWindow', 3)

    # With the capture on the chip's place is empty; off, it says why no PHP error comes.
    if q('#panel-chat [data-role=page-error-off]'):
        raise Failed('the chip\'s place says the capture is off while it is on')
    js('window.__PLIX_STUDIO__.connection.receive(JSON.stringify({type: "dumps.status", enabled: false})); return true;')
    wait(lambda: 'Dumps capture is on' in text('#panel-chat [data-role=page-error-off]'), 'the chip\'s place says why')
    shot('21f-capture-off')
    js('window.__PLIX_STUDIO__.connection.receive(JSON.stringify({type: "dumps.status", enabled: true})); return true;')
    wait(lambda: not q('#panel-chat [data-role=page-error-off]'), 'the note goes with the capture on')

    # The agent's sidecar restarts (a quit, the tray's Restart, an update): the conversations and the messages of
    # the one shown come back from what it kept. What the widget shows is emptied first, so that only the restarted
    # sidecar's answers can fill it again; the history is asked for until the link is open again.
    step = 'sidecar-restart'
    conversations = lambda: js('const p = ' + PANEL + "; return [...p.shadowRoot.querySelectorAll("
                               "'#panel-chat select[aria-label=Conversation] option')].map(o => o.value);")
    shown = q('#panel-chat select[aria-label=Conversation]').get_attribute('value')
    receive = lambda message: js('window.__PLIX_STUDIO__.connection.receive(JSON.stringify(arguments[0])); '
                                 'return true;', message)
    asked = [0.0]

    def replayed():
        if time.time() - asked[0] > 1:
            asked[0] = time.time()
            send({'type': 'session.list'})
            send({'type': 'session.switch', 'sessionId': shown})
        return text('#panel-chat [data-role=transcript]').strip()

    def forget_shown():
        receive({'type': 'session.list', 'sessions': []})
        receive({'type': 'history.replay', 'sessionId': shown, 'messages': []})
        wait(lambda: not text('#panel-chat [data-role=transcript]').strip(), 'the transcript is emptied')
        asked[0] = 0.0

    kept = conversations()
    forget_shown()
    said = wait(replayed, 'the conversation\'s history before the restart')
    print('STEP', step, flush=True)
    if sys.stdin.readline().strip() != 'restarted':
        raise Failed('the sidecar was not restarted')
    forget_shown()
    wait(lambda: replayed() == said and conversations() == kept,
         'the restarted sidecar lists the conversations %s and replays the one shown' % kept, 90)
    shot('21h-after-sidecar-restart')

    # Delete asks first, naming the conversation: a first click loses nothing, "Keep it" keeps it.
    listed = lambda: js('const p = ' + PANEL + "; return p.shadowRoot.querySelectorAll("
                        "'#panel-chat select[aria-label=Conversation] option').length;")
    before = listed()
    # A list that lacks the conversation shown (a sidecar that lost them, its file set aside): Delete offers
    # nothing; the host's own list, asked for again, brings it back.
    delete_offered = lambda: js('const p = ' + PANEL + "; return !p.shadowRoot.querySelector("
                                "'#panel-chat button.danger[title=\"Delete this conversation\"]').disabled;")
    if not delete_offered():
        raise Failed('Delete is not offered for the conversation shown')
    js('window.__PLIX_STUDIO__.connection.receive(JSON.stringify({type: "session.list", sessions: []})); return true;')
    wait(lambda: 'No conversation yet' in text('#panel-chat select'), 'the empty list shows')
    if delete_offered():
        raise Failed('Delete offers to remove a conversation the list no longer holds')
    js('window.__PLIX_STUDIO__.connection.send({type: "session.list"}); return true;')
    wait(lambda: listed() == before and delete_offered(), 'the host\'s list brings the conversation back')
    click('Delete', '#panel-chat')
    wait(lambda: visible('#panel-chat [data-role=confirm-delete]'), 'the delete asks first')
    shot('21g-delete-asks')
    time.sleep(0.5)
    if listed() != before:
        raise Failed('the first click on Delete removed the conversation')
    click('Keep it', '#panel-chat')
    wait(lambda: not visible('#panel-chat [data-role=confirm-delete]'), 'the conversation is kept')
    click('Delete', '#panel-chat')
    click('Delete conversation', '#panel-chat')
    wait(lambda: listed() == before - 1 or (before == 1 and 'No conversation yet' in text('#panel-chat select')),
         'the confirmed delete removes the conversation')
    browser.close()
    browser.switch_to.window(page_tab)
    browser.close()
    browser.switch_to.window(first)

    # A site without git: Changes says so and offers no commit.
    step = 'non-git'
    print('STEP', step, flush=True)
    browser.get('http://notes.test/')
    wait(ready, 'the badge is ready on the site without git')
    # A site of its own origin: its panel starts closed.
    js("return document.querySelector('plix-studio-badge').shadowRoot.querySelector('button');").click()
    tab('changes')
    wait(lambda: 'not a git repository' in text('#panel-changes [data-role=non-git]'),
         'Changes says the site has no git: ' + text('#panel-changes'), 60)
    if button('Commit', '#panel-changes') or button('Commit and push', '#panel-changes'):
        raise Failed('a commit is offered on a site without git')
    shot('21d-non-git')

    # A PHP fatal error on a page: Plix keeps it, with the page, for the MCP tool and the command line.
    step = 'page-errors'
    print('STEP', step, flush=True)
    # The error is the one the dump loader reported for the page's own run, and the chip shows what goes with it.
    browser.get('http://shop.test/?fatal=1')
    # The run's id, as the page's Server-Timing names it, is in the head as well, for a browser that gives the header
    # only to secure pages.
    named = js("const m = document.head.querySelector('meta[name=\"plix-request\"]');"
               "const t = (performance.getEntriesByType('navigation')[0].serverTiming || []).find((e) => e.name === 'plix-request');"
               'return [m && m.content, t && t.description];')
    if not named[0] or named[0] != named[1] or not re.fullmatch(r'[0-9a-f]{20}', named[0]):
        raise Failed('the page\'s head does not name its PHP run: %s' % named)
    wait(lambda: (site_error('shop').get('exception') or {}).get('type') == 'php',
         'the PHP error reaches Plix: %s' % site_error('shop'))
    fatal = site_error('shop')['exception']
    if not fatal['message'].startswith('Fatal error: Uncaught TypeError: call_user_func(): ') or \
            'function "studio_missing_function" not found' not in fatal['message'] or 'excerpt' in fatal:
        raise Failed('the PHP error is not PHP\'s own: %s' % fatal)
    shot('22-php-error')
    # A page that throws as it loads and rejects a promise later: both reach Plix, the later one last.
    browser.get('http://shop.test/?throw=1')
    wait(lambda: 'studio-late-rejection-8' in json.dumps(site_error('shop').get('exception')),
         'the later rejection reaches Plix: %s' % site_error('shop'))
    reported = site_error('shop')
    shown = json.dumps(reported['context'])
    if '?throw=1' not in reported['context'].get('url', '') or 'studio-page-error-7' not in shown:
        raise Failed('the page and its first error are not in the context: %s' % shown)
    result['siteError'] = reported
    # The prompt sent from that page carries its error.
    try:
        wait(lambda: visible('#panel-chat'), 'the panel opens on its conversations', 10)
    except Failed:
        js("return document.querySelector('plix-studio-badge').shadowRoot.querySelector('button');").click()
        tab('chat')
    wait(ready, 'the badge is ready on the page that throws')
    # The error shows as a chip over the prompt, all of what goes with it; it goes with this prompt and then no more.
    wait(lambda: 'studio-late-rejection-8' in text('#panel-chat [data-role=page-error]'), 'the page error shows as a chip')
    if 'Page text' in text('#panel-chat [data-role=page-error-text]'):
        raise Failed('the chip shows the page text: %s' % text('#panel-chat [data-role=page-error-text]'))
    shot('22b-page-error-chip')
    q('#panel-chat textarea[aria-label=Prompt]').send_keys('Why does this page fail? play:reply')
    click('Send', '#panel-chat')
    wait(lambda: not visible('#panel-chat [data-role=page-error]'), 'the chip goes with the prompt')
    wait(lambda: 'Done.' in text('#panel-chat [data-role=transcript]'), 'the agent answers')
    shot('23-page-error-prompt')
    # A request the page makes with a URL object that the server fails: reported with its own address.
    js("fetch(new URL('/?fail=url-object', location.href)); return true;")
    wait(lambda: 'GET /?fail=url-object answered 500' in json.dumps(site_error('shop').get('exception')),
         'the failed request reaches Plix: %s' % site_error('shop'))
    # A single-page app's navigation: the address changes without a load and the title once the route's data came,
    # and the next prompt names the page the user is on now, as the loader hands it to the Studio's frame again.
    step = 'navigation'
    print('STEP', step, flush=True)
    answered = text('#panel-chat [data-role=transcript]').count('Done.')
    js("history.pushState({step: 1}, '', '/spa/orders-31?view=list');"
       "setTimeout(() => { document.title = 'Orders 31'; }, 300); return true;")
    wait(lambda: js('return document.title;') == 'Orders 31', 'the app sets its title')
    q('#panel-chat textarea[aria-label=Prompt]').send_keys('Which page is this? play:reply')
    click('Send', '#panel-chat')
    wait(lambda: text('#panel-chat [data-role=transcript]').count('Done.') > answered, 'the agent answers on the new page')
    shot('23b-navigated-prompt')
    # A visitor's line that only reads like a PHP error is no error: the page loads clean and clears the last one.
    step = 'guestbook'
    print('STEP', step, flush=True)
    browser.get('http://shop.test/?guestbook=1')
    wait(lambda: site_error('shop').get('exception') is None,
         'the guestbook line is not taken for an error: %s' % site_error('shop'))
    # On a failed answer the failure is its status, and the line stays on the page.
    browser.get('http://shop.test/?guestbook=500')
    wait(lambda: (site_error('shop').get('exception') or {}).get('message') == 'GET / answered 500',
         'the failed guestbook answer reaches Plix: %s' % site_error('shop'))
    if 'plix-context' in json.dumps(site_error('shop')['exception']):
        raise Failed('the guestbook line went with the error: %s' % site_error('shop'))
    wait(lambda: text('#panel-chat [data-role=page-error-text]').startswith('Error: GET / answered 500'),
         'the chip names the failed answer')
    if 'plix-context' in text('#panel-chat [data-role=page-error-text]'):
        raise Failed('the chip shows the guestbook line: %s' % text('#panel-chat [data-role=page-error-text]'))
    step = 'done'
except Exception as error:  # every failure ends the walk with what it was doing
    try:
        shot('failed-' + step)
    except Exception:
        pass
    print('FAILED', step + ':', error, flush=True)
    try:  # what the frame's guard knew, for a refused click
        to_panel()
        print('GUARD', json.dumps(browser.execute_script(
            'const w = window.__PLIX_STUDIO__.watcher; return w.state ? w.state() : w.whole();')), flush=True)
    except Exception:
        pass
    try:  # what the Studio's frame heard, in order, for a failure that depends on it
        print('RECEIVED', json.dumps(js('return window.__PLIX_STUDIO__.connection.state.received;')), flush=True)
    except Exception:
        pass
    for entry in browser.get_log('browser')[-30:]:
        print('CONSOLE', entry.get('message'), flush=True)
    browser.quit()
    sys.exit(1)

print('RESULT', json.dumps(result), flush=True)
browser.quit()
