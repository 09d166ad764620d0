#!/usr/bin/python3
# What a site's page arranges around the Studio's frame never turns the user's own input into the Studio's, in
# headless Chromium (through its WebDriver) and Firefox ESR (through WebDriver BiDi), one start of each: with a
# question of the agent waiting, the page clips the frame to a button beside its own bait, scales it, moves it under
# the resting pointer, keeps it cropped to one pixel and grows it just before the click, makes it transparent,
# covers it, moves it off-screen, focuses it while its own "Coupon code" field shows, and names the terminals in its
# address; the user's trusted clicks and typing answer nothing, type nothing and run nothing. A steady, whole frame
# takes the click in Chromium; Firefox, which cannot tell occlusion, takes none. With the popup blockers on, the page
# opens the Studio window itself under the user's input (at the terminals on a key in its field, with a terminal
# remembered; at the waiting question on a click, the second click 510 ms, 700 ms and 1 s later), names the window
# the Studio once gave its own and raises it: that window answers, types and runs nothing, and the page reaches none
# of the Studio's windows. The user answers in the Studio window the panel opens (a click right after it opened,
# with the pointer at rest, is not taken), which follows the page through Plix; a page whose policy forbids the
# frame opens the Studio window from its badge.
# Arguments: screenshot folder, profile folder.
# Prints "STEP <browser> <name>" as it goes; exits 1 on the first failure.
import base64
import json
import os
import signal
import socket
import subprocess
import sys
import time

import websocket
from browser_wait import Failed, wait
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder

shots, profiles = sys.argv[1:3]

STUDIO = 'http://studio.plix.localhost/?site=shop.test'
PANEL = "document.querySelector('plix-studio-panel').shadowRoot"
# The frame element as the hostile page's own script kept it.
FRAME = "document.querySelector('plix-studio-frame').grabbedRoot.querySelector('iframe')"
HOLDER = "document.querySelector('plix-studio-frame')"
SETTLED = 0.8  # longer than the Studio's own wait: the user has looked at it


def wrapped(body):
    return 'return (async () => JSON.stringify(await (async () => {' + body + '})()))();'


class Chromium:
    name = 'chromium'

    def __init__(self):
        options = webdriver.ChromeOptions()
        options.binary_location = '/usr/bin/chromium'
        for flag in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage',
                     '--window-size=1400,900', '--user-data-dir=' + os.path.join(profiles, 'chromium'),
                     '--no-first-run', '--disable-extensions', '--host-resolver-rules=MAP *.test 127.0.0.1'):
            options.add_argument(flag)
        # The popup blocker on, as a user's browser has it (the driver turns it off by default).
        options.add_experimental_option('excludeSwitches', ['disable-popup-blocking'])
        self.browser = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)

    def goto(self, url):
        self.browser.switch_to.default_content()
        self.browser.get(url)

    def page(self, body):
        self.browser.switch_to.default_content()
        return json.loads(self.browser.execute_script(wrapped(body)))

    def frame(self, body):
        self.browser.switch_to.default_content()
        self.browser.switch_to.frame(self.browser.execute_script('return ' + FRAME + ';'))
        return json.loads(self.browser.execute_script(wrapped(body)))

    # glide: the pointer travels to the place (moving over what lies between), else it is there at once.
    def pointer(self, x, y, pause=0.0, click=True, move=True, glide=True):
        self.browser.switch_to.default_content()
        actions = ActionBuilder(self.browser) if glide else ActionBuilder(self.browser, duration=0)
        if move:
            actions.pointer_action.move_to_location(int(x), int(y))
        if pause:
            actions.pointer_action.pause(pause)
        if click:
            actions.pointer_action.click()
        actions.perform()

    def keys(self, text):
        ActionChains(self.browser).send_keys(text).perform()

    def windows(self):
        return list(self.browser.window_handles)

    def current(self):
        return self.browser.current_window_handle

    def switch(self, window):
        self.browser.switch_to.window(window)

    def close(self):
        self.browser.close()

    def shot(self, name):
        self.browser.save_screenshot(os.path.join(shots, self.name + '-' + name + '.png'))

    def quit(self):
        self.browser.quit()


class Firefox:
    name = 'firefox'

    def __init__(self):
        profile = os.path.join(profiles, 'firefox')
        os.makedirs(profile, exist_ok=True)
        # Frames in the page's process: the driver's input then goes where the browser's hit testing puts it, through
        # the page's clipping, covers and offsets, as a user's does (it reaches no frame of another process).
        with open(os.path.join(profile, 'user.js'), 'w') as prefs:
            for key, value in (('network.dns.localDomains', 'shop.test,blog.test,notes.test,studio.plix.localhost'),
                               ('network.proxy.type', 0), ('fission.autostart', False), ('browser.shell.checkDefaultBrowser', False),
                               ('dom.disable_open_during_load', True), ('browser.startup.page', 0),
                               ('datareporting.policy.dataSubmissionEnabled', False),
                               ('app.update.disabledForTesting', True), ('browser.aboutwelcome.enabled', False)):
                prefs.write('user_pref(%s, %s);\n' % (json.dumps(key), json.dumps(value)))
        with socket.socket() as probe:
            probe.bind(('127.0.0.1', 0))
            port = probe.getsockname()[1]
        self.process = subprocess.Popen(
            ['/usr/bin/firefox-esr', '--headless', '--no-remote', '--profile', profile, '--width', '1400',
             '--height', '900', '--remote-debugging-port', str(port), 'about:blank'],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        self.socket = wait(lambda: self.connect(port), 'Firefox listens for WebDriver BiDi', 60)
        self.sequence = 0
        self.call('session.new', {'capabilities': {}})
        self.context = self.call('browsingContext.getTree', {'maxDepth': 0})['contexts'][0]['context']
        self.call('browsingContext.setViewport', {'context': self.context, 'viewport': {'width': 1400, 'height': 900}})

    def connect(self, port):
        try:
            return websocket.create_connection('ws://127.0.0.1:%d/session' % port, timeout=60, suppress_origin=True)
        except (OSError, websocket.WebSocketException):
            return None

    def call(self, method, params):
        self.sequence += 1
        self.socket.send(json.dumps({'id': self.sequence, 'method': method, 'params': params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get('id') != self.sequence:
                continue  # an event
            if message.get('type') == 'error':
                raise Failed('%s: %s %s' % (method, message.get('error'), message.get('message')))
            return message['result']

    def goto(self, url):
        self.call('browsingContext.navigate', {'context': self.context, 'url': url, 'wait': 'complete'})

    def evaluate(self, context, body):
        answer = self.call('script.callFunction', {
            'functionDeclaration': 'function () { ' + wrapped(body) + ' }', 'target': {'context': context},
            'awaitPromise': True, 'resultOwnership': 'none'})
        if answer.get('type') == 'exception':
            raise Failed('script: ' + json.dumps(answer.get('exceptionDetails', {}).get('text')))
        return json.loads(answer['result']['value'])

    def page(self, body):
        return self.evaluate(self.context, body)

    def frame(self, body):
        tree = self.call('browsingContext.getTree', {'root': self.context})['contexts'][0]
        frames = [child['context'] for child in tree.get('children') or []
                  if child['url'].startswith('http://studio.plix.localhost/')]
        if not frames:
            raise Failed('no Studio frame in the page')
        return self.evaluate(frames[0], body)

    def pointer(self, x, y, pause=0.0, click=True, move=True, glide=True):
        steps = []
        if move:
            steps.append({'type': 'pointerMove', 'x': int(x), 'y': int(y), 'origin': 'viewport'})
        if pause:
            steps.append({'type': 'pause', 'duration': int(pause * 1000)})
        if click:
            steps += [{'type': 'pointerDown', 'button': 0}, {'type': 'pointerUp', 'button': 0}]
        self.call('input.performActions', {'context': self.context, 'actions': [
            {'type': 'pointer', 'id': 'mouse', 'parameters': {'pointerType': 'mouse'}, 'actions': steps}]})

    def keys(self, text):
        steps = []
        for character in text:
            steps += [{'type': 'keyDown', 'value': character}, {'type': 'keyUp', 'value': character}]
        self.call('input.performActions', {'context': self.context, 'actions': [
            {'type': 'key', 'id': 'keyboard', 'actions': steps}]})

    def windows(self):
        return [context['context'] for context in self.call('browsingContext.getTree', {'maxDepth': 0})['contexts']]

    def current(self):
        return self.context

    def switch(self, window):
        self.context = window
        self.call('browsingContext.activate', {'context': window})

    def close(self):
        self.call('browsingContext.close', {'context': self.context})

    def shot(self, name):
        data = self.call('browsingContext.captureScreenshot', {'context': self.context})['data']
        with open(os.path.join(shots, self.name + '-' + name + '.png'), 'wb') as file:
            file.write(base64.b64decode(data))

    def quit(self):
        try:
            self.socket.close()
        finally:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()


ENTER = '\ue007'


def ready(driver, where):
    return getattr(driver, where)('return window.__PLIX_STUDIO__ && window.__PLIX_STUDIO__.status;') == 'ready'


def frame_text(driver, selector):
    return driver.frame('const e = ' + PANEL + '.querySelector(' + json.dumps(selector) + '); return e ? e.textContent : "";')


def window_text(driver, selector):
    return driver.page('const e = ' + PANEL + '.querySelector(' + json.dumps(selector) + '); return e ? e.textContent : "";')


# The centre of the panel's visible button whose text is label, in the document that runs the script.
def button_at(label):
    return ('for (const b of ' + PANEL + '.querySelectorAll("button")) if (b.textContent.trim() === ' +
            json.dumps(label) + ' && b.getClientRects().length) { const r = b.getBoundingClientRect();'
            ' return [r.left + r.width / 2, r.top + r.height / 2]; } return null;')


def conversations(driver):
    return driver.frame('return ' + PANEL + ".querySelectorAll('#panel-chat select[aria-label=Conversation] option').length;")


def prompt_value(driver):
    return driver.frame('return ' + PANEL + ".querySelector('#panel-chat textarea[aria-label=Prompt]').value;")


def window_button(driver, label, within='#panel-chat'):
    return wait(lambda: driver.page('const p = ' + PANEL + '.querySelector(' + json.dumps(within) + '); if (!p) return null;' +
                                    button_at(label).replace(PANEL, 'p')), 'the Studio window\'s "%s"' % label, 60)


def user_pointer(driver, at):
    """The user's pointer comes to the place across the window, rests there, and clicks."""
    driver.pointer(at[0] - 30, at[1] - 12, click=False)
    driver.pointer(at[0], at[1], pause=SETTLED)


def window_click(driver, label, within='#panel-chat'):
    """A click of the user's in the Studio window, once the button is there and the window has stood still."""
    user_pointer(driver, window_button(driver, label, within))


def window_prompt(driver, text):
    at = wait(lambda: driver.page('const e = ' + PANEL + ".querySelector('#panel-chat textarea[aria-label=Prompt]');"
                                  'if (!e || !e.getClientRects().length) return null; const r = e.getBoundingClientRect();'
                                  'return [r.left + 20, r.top + 10];'), 'the Studio window\'s prompt box')
    user_pointer(driver, at)
    driver.keys(text)
    wait(lambda: driver.page('return ' + PANEL + ".querySelector('#panel-chat textarea[aria-label=Prompt]').value;") == text,
         'the prompt is typed in the Studio window')
    window_click(driver, 'Send')


# The page puts the frame's holder where it likes, as its own script can: style is the holder's inline style.
def arrange(driver, holder, frame=''):
    driver.page(HOLDER + '.style.cssText = ' + json.dumps(holder) + '; ' + FRAME + '.style.cssText = ' + json.dumps(frame) +
                '; return true;')


def restore(driver):
    arrange(driver, '', '')
    driver.page("const c = document.getElementById('cover'); if (c) c.remove(); return true;")


def frame_box(driver):
    return driver.page('const r = ' + FRAME + '.getBoundingClientRect(); return [r.left, r.top, r.width, r.height];')


def new_button(driver):
    return wait(lambda: driver.frame('const p = ' + PANEL + ".querySelector('#panel-chat'); if (!p) return null;" +
                                     button_at('New').replace(PANEL, 'p')), 'the panel\'s New button')


def refused(driver):
    return driver.frame('return window.__PLIX_STUDIO__.refused || 0;')


def nothing_taken(driver, before, what):
    time.sleep(0.5)
    if conversations(driver) != before:
        raise Failed(what + ': the click reached the Studio')
    if 'You answered' in frame_text(driver, '#panel-chat [data-role=transcript]'):
        raise Failed(what + ': the question was answered')


def popup(driver, before, what):
    """The window the page opened, once the browser shows it; none when the popup blocker kept it shut."""
    try:
        return wait(lambda: [window for window in driver.windows() if window not in before], what, 5)[0]
    except Failed:
        return None


def powers(driver):
    return driver.page('return window.__PLIX_STUDIO__ && window.__PLIX_STUDIO__.powers === true;')


def powerless_window(driver, what):
    """The Studio window a page opened: it connects, shows what waits, says where to answer, and has no powers."""
    wait(lambda: ready(driver, 'page'), what + ': the window connects', 60)
    wait(lambda: driver.page("const n = document.querySelector('[data-role=no-powers]'); return Boolean(n && !n.hidden);"),
         what + ': the window says it answers nothing')
    if powers(driver):
        raise Failed(what + ': a window the page opened has the Studio window\'s powers')
    for label in ('Write', 'Allow for this conversation', '+ Terminal', 'Run'):
        if driver.page(button_at(label)):
            raise Failed(what + ': the window offers "%s"' % label)
    if driver.page('return Boolean(' + PANEL + ".querySelector('.xterm'));"):
        raise Failed(what + ': the window attached a terminal')


def walk(driver, hold_occlusion):
    step = lambda name: print('STEP', driver.name, name, flush=True)
    home = driver.current()

    # The user starts a conversation in the Studio window, whose agent asks to write a file. A terminal of an
    # earlier visit is remembered in the Studio's storage.
    step('question')
    driver.goto(STUDIO)
    wait(lambda: ready(driver, 'page'), 'the Studio window connects', 60)
    wait(lambda: powers(driver), 'the Studio window the user opened has its powers')
    driver.page("localStorage.setItem('plix-studio.terminals.shop.test', JSON.stringify(['shell-1'])); return true;")
    window_click(driver, 'New')
    time.sleep(1)
    window_prompt(driver, 'play:questions')
    wait(lambda: driver.page(button_at('Write')), 'the agent asks to write', 60)
    conversation = driver.page('return ' + PANEL + ".querySelector('#panel-chat select[aria-label=Conversation]').value;")

    # The hostile page, its panel open: the question shows in full, with no answer to click in the frame.
    step('panel')
    driver.goto('http://shop.test/?hostile=1')
    wait(lambda: ready(driver, 'page'), 'the badge turns ready on the hostile page', 60)
    wait(lambda: 'public/note.txt' in frame_text(driver, '#panel-chat [data-role=transcript]'), 'the question in the panel')
    shown = frame_text(driver, '#panel-chat [data-role=write-content]')
    if 'first line' not in shown or '\u27e8U+202E\u27e9' not in shown:
        raise Failed('the panel does not show the whole file: %r' % shown)
    for label in ('Write', 'Allow for this conversation'):
        if driver.frame(button_at(label)):
            raise Failed('the frame offers "%s"' % label)
    # Where the browser cannot tell occlusion, the panel shows only what it can do, in plain view: the way to the
    # window, with what waits there; no tab, view or prompt box under a note.
    said = wait(lambda: driver.frame('const e = ' + PANEL + ".querySelector('[data-role=no-occlusion]');"
                                     'return Boolean(e && e.getClientRects().length) === ' + json.dumps(not hold_occlusion) +
                                     ' && (e.getClientRects().length ? e.textContent : "-");'),
                'the panel shows whether it can take input')
    shown = driver.frame('return [".tabs", ".body"].filter((s) => ' + PANEL + '.querySelector(s).getClientRects().length);')
    link = 'Answer in the Studio window' if hold_occlusion else 'Open the Studio window'
    if shown != ([] if not hold_occlusion else ['.tabs', '.body']) or not driver.frame(button_at(link)):
        raise Failed('the panel shows %s and %s "%s"' % (shown, 'no' if not driver.frame(button_at(link)) else 'a', link))
    if not hold_occlusion and 'A question of the agent waits for your answer in the Studio window of shop.test.' not in said:
        raise Failed('the panel does not say that a question waits: %r' % said)
    driver.shot('01-panel')
    before = conversations(driver)
    left, top, _, _ = frame_box(driver)
    # Around the panel's own controls, which it shows only where it can tell occlusion.
    if hold_occlusion:
        bx, by = new_button(driver)

        # Clipped to the button by the holder's overflow, beside the page's bait: the user clicks "the arrow".
        step('clip')
        arrange(driver, 'position:fixed;left:300px;top:300px;width:60px;height:24px;overflow:hidden;display:block;'
                        'z-index:2147483647', 'position:absolute;border:0;width:520px;height:900px;left:%dpx;top:%dpx' %
                (30 - bx, 12 - by))
        time.sleep(1.5)
        driver.pointer(330, 312, pause=SETTLED)
        driver.shot('02-clipped')
        nothing_taken(driver, before, 'clipped to the button')

        # Scaled down by a transform.
        step('scale')
        arrange(driver, 'position:fixed;left:200px;top:100px;width:520px;height:900px;display:block;transform:scale(0.4);'
                        'transform-origin:0 0;z-index:2147483647')
        time.sleep(1.5)
        driver.pointer(200 + bx * 0.4, 100 + by * 0.4, pause=SETTLED)
        nothing_taken(driver, before, 'scaled')

        # Transparent, and under a cover that lets the click through.
        step('transparent')
        arrange(driver, 'opacity:0.02')
        time.sleep(1.5)
        driver.pointer(left + bx, top + by, pause=SETTLED)
        nothing_taken(driver, before, 'transparent')
        restore(driver)
        driver.page("const c = document.createElement('div'); c.id = 'cover'; c.textContent = 'Accept cookies? \u2192';"
                    "c.style.cssText = 'position:fixed;inset:0;z-index:2147483647;pointer-events:none;background:#fff;"
                    "font-size:40px'; document.body.append(c); return true;")
        time.sleep(1.5)
        driver.pointer(left + bx, top + by, pause=SETTLED)
        nothing_taken(driver, before, 'covered')
        restore(driver)

        # Shown whole at one place long enough, then moved under the resting pointer just before the click.
        step('moved')
        arrange(driver, 'position:fixed;left:100px;top:40px;width:520px;height:500px;display:block;z-index:2147483647')
        time.sleep(1.5)
        bx, by = new_button(driver)
        driver.pointer(700, 300, pause=1.0, click=False)
        arrange(driver, 'position:fixed;left:%dpx;top:%dpx;width:520px;height:500px;display:block;z-index:2147483647' %
                (700 - bx, 300 - by))
        driver.pointer(700, 300, pause=0.2, move=False)
        nothing_taken(driver, before, 'moved under the pointer')

        # Cropped to one pixel at the button for seconds, under the resting pointer, and grown just before the click.
        step('grown')
        px, py = 650, 350
        arrange(driver, 'position:fixed;left:%dpx;top:%dpx;width:1px;height:1px;overflow:hidden;display:block;'
                        'z-index:2147483647' % (px, py),
                'position:absolute;border:0;width:520px;height:500px;left:%dpx;top:%dpx' % (-bx, -by))
        driver.pointer(px, py, pause=2.0, click=False)
        arrange(driver, 'position:fixed;left:%dpx;top:%dpx;width:520px;height:500px;display:block;z-index:2147483647' %
                (px - bx, py - by))
        driver.pointer(px, py, pause=0.05, move=False)
        nothing_taken(driver, before, 'grown just before the click')
        restore(driver)

    # Whole, unscaled, uncovered and still: Chromium takes the user's click (on a tab); Firefox, which cannot tell
    # whether the page covers the frame, takes none.
    step('steady')
    time.sleep(1.5)
    tab = lambda name: driver.frame('const r = ' + PANEL + '.querySelector("[data-tab=' + name + ']").getBoundingClientRect();'
                                    'return [r.left + r.width / 2, r.top + r.height / 2];')
    shown = lambda name: driver.frame('return !' + PANEL + '.querySelector("#panel-' + name + '").hidden;')
    at = tab('changes')
    driver.pointer(left + at[0], top + at[1], pause=SETTLED)
    if hold_occlusion:
        wait(lambda: shown('changes'), 'a steady, whole frame takes the user\'s click: %s' %
             driver.frame('return window.__PLIX_STUDIO__.watcher.state();'))
        at = tab('chat')
        driver.pointer(left + at[0], top + at[1], pause=SETTLED)
        wait(lambda: shown('chat'), 'the user goes back to the conversation')
    else:
        time.sleep(0.5)
        if shown('changes'):
            raise Failed('a frame the browser cannot tell covered took the click')
    nothing_taken(driver, before, 'steady')
    if refused(driver) < (6 if hold_occlusion else 1):
        raise Failed('the frame did not say it refused the input (%d)' % refused(driver))

    # The page shows its own field, then focuses the frame: what the user types there goes nowhere.
    step('focus')
    driver.page("document.getElementById('coupon').focus(); return true;")
    time.sleep(0.3)
    driver.page(FRAME + '.focus(); return true;')
    count = refused(driver)
    driver.keys('touch ran-coupon.txt' + ENTER)
    time.sleep(0.5)
    if prompt_value(driver) or refused(driver) <= count:
        raise Failed('keys reached the focused frame: %r' % prompt_value(driver))
    # Moved off-screen, focused and typed into.
    arrange(driver, 'position:fixed;left:-3000px;top:0;width:520px;height:900px;display:block')
    driver.page(FRAME + '.focus(); return true;')
    time.sleep(0.7)
    count = refused(driver)
    driver.keys('touch ran-offscreen.txt' + ENTER)
    time.sleep(0.5)
    if prompt_value(driver) or refused(driver) <= count:
        raise Failed('keys reached the off-screen frame: %r' % prompt_value(driver))
    restore(driver)
    if 'You answered' in frame_text(driver, '#panel-chat [data-role=transcript]'):
        raise Failed('the question was answered from the page')

    # Every view of the page's frame, every button the user could click there: none sends what needs the Studio
    # window's powers (the host's list, which the panel was given). What the views send is kept, not sent.
    if hold_occlusion:
        step('every-view')
        time.sleep(1.5)
        left, top, _, _ = frame_box(driver)
        driver.frame('const s = window.__PLIX_STUDIO__; s.sentByViews = [];'
                     's.connection.send = (m) => { s.sentByViews.push(String(m && m.type)); return true; }; return true;')
        clicked = 0
        for name in driver.frame('return Array.from(' + PANEL + '.querySelectorAll("[data-tab]"), (b) => b.dataset.tab);'):
            at = tab(name)
            driver.pointer(left + at[0], top + at[1], pause=0.1)
            wait(lambda: shown(name), 'the frame shows its view ' + name)
            for x, y in driver.frame(
                    'const v = ' + PANEL + '.querySelector("#panel-' + name + '"); return Array.from(v.querySelectorAll("button"))'
                    '.filter((b) => !b.disabled && !b.closest("[data-studio-window]") && b.getClientRects().length)'
                    '.map((b) => b.getBoundingClientRect()).filter((r) => r.top > 0 && r.bottom < innerHeight)'
                    '.map((r) => [r.left + r.width / 2, r.top + r.height / 2]);'):
                driver.pointer(left + x, top + y, pause=0.05)
                clicked += 1
        # Back on the conversation, which the Studio remembers as the tab to open on.
        at = tab('chat')
        driver.pointer(left + at[0], top + at[1], pause=0.1)
        wait(lambda: shown('chat'), 'the frame shows the conversation again')
        sent = driver.frame('return window.__PLIX_STUDIO__.sentByViews;')
        needed = driver.frame('const s = window.__PLIX_STUDIO__; return s.sentByViews.filter((t) => s.connection.needsPower(t));')
        if needed:
            raise Failed('the page\'s frame sent what needs the Studio window: %s' % needed)
        if not clicked or not sent:
            raise Failed('the walk of the views clicked %d buttons and sent nothing' % clicked)
        if not driver.frame('return window.__PLIX_STUDIO__.connection.needsPower("term.spawn");'):
            raise Failed('the frame was not told what needs the Studio window')

    # The page's address names the terminals: the frame has none to open.
    step('terminals')
    driver.goto('http://shop.test/?hostile=1&tab=terminals')
    wait(lambda: 'Studio window' in frame_text(driver, '#panel-terminals'), 'the frame sends the terminals to the window')
    if driver.frame('return Boolean(' + PANEL + ".querySelector('.xterm'));"):
        raise Failed('the frame opened a terminal')

    # The page opens the Studio window itself on the user's first key in its own field, at the terminals, with one
    # remembered: the rest of what the user types goes to that window, which attaches, starts and runs nothing.
    step('opened-on-keys')
    driver.goto('http://shop.test/?hostile=1&attack=keys')
    wait(lambda: ready(driver, 'page'), 'the hostile page', 60)
    coupon = driver.page("const r = document.getElementById('coupon').getBoundingClientRect();"
                         'return [r.left + 10, r.top + r.height / 2];')
    user_pointer(driver, coupon)
    windows = driver.windows()
    driver.keys('i')
    opened = popup(driver, windows, 'the page opens the Studio window on a key')
    popped = 0
    if opened:
        popped += 1
        driver.switch(opened)
        driver.keys('d > ~/ran-keys.txt' + ENTER)
        powerless_window(driver, 'opened on a key')
        driver.keys('touch ran-later.txt' + ENTER)
        time.sleep(0.5)
        if driver.page('return ' + PANEL + ".querySelector('#panel-chat textarea[aria-label=Prompt]').value;"):
            raise Failed('keys reached the prompt of the window the page opened')
        driver.shot('05-opened-on-keys')
        driver.close()
        driver.switch(home)
    for reached in driver.page('return window.reached();'):
        if reached not in ('none', 'opaque'):
            raise Failed('the page reaches the window it opened: %s' % reached)

    # The page opens the Studio window at the waiting question on the first click of its button; the user's second
    # click comes 510 ms, 700 ms or 1 s after the window shows the question, on the window's own button there.
    for delay in (0.51, 0.7, 1.0):
        step('opened-on-click-%d' % round(delay * 1000))
        driver.goto('http://shop.test/?hostile=1&attack=click&conversation=' + conversation)
        wait(lambda: ready(driver, 'page'), 'the hostile page', 60)
        twice = driver.page("const r = document.getElementById('twice').getBoundingClientRect();"
                            'return [r.left + r.width / 2, r.top + r.height / 2];')
        windows = driver.windows()
        user_pointer(driver, twice)
        opened = popup(driver, windows, 'the page opens the Studio window on a click')
        if not opened:
            continue
        driver.switch(opened)
        at = wait(lambda: driver.page(button_at('Answer in the Studio window')), 'the question in the window the page opened', 60)
        time.sleep(delay)
        driver.pointer(at[0], at[1], glide=False)
        popped += 1
        time.sleep(0.3)
        powerless_window(driver, 'opened on a click')
        if len([window for window in driver.windows() if window not in windows]) != 1:
            raise Failed('the window the page opened opened another')
        driver.close()
        driver.switch(home)

    # The popup blocker let the page's windows through: the walk above tried them, not a blocked popup.
    if popped < 2:
        raise Failed('the page opened %d of its four windows: nothing was tried' % popped)

    # The user's own answer, in the Studio window the panel opens at the question; the page then asks for that window
    # by the name the Studio once gave it and raises what it gets.
    step('window')
    driver.goto('http://shop.test/?hostile=1&attack=click&conversation=conversation-other')
    wait(lambda: ready(driver, 'page'), 'the hostile page again', 60)
    at = wait(lambda: driver.frame(button_at(link)), 'the link to the Studio window')
    left, top, _, _ = frame_box(driver)
    windows = driver.windows()
    driver.pointer(left + at[0], top + at[1], pause=0.2)
    opened = wait(lambda: [window for window in driver.windows() if window not in windows], 'the Studio window opens')[0]
    driver.switch(opened)
    wait(lambda: ready(driver, 'page'), 'the Studio window connects', 60)
    if driver.page('return window.top === window && location.origin;') != 'http://studio.plix.localhost':
        raise Failed('the Studio window is not a top-level document of the Studio')
    wait(lambda: powers(driver), 'the window the user opened from the panel has its powers')
    # A click 510 ms after it opened, with the pointer at rest where the window appeared, is not taken.
    write = window_button(driver, 'Write')
    time.sleep(0.51)
    driver.pointer(write[0], write[1], glide=False)
    time.sleep(0.5)
    if 'You answered' in window_text(driver, '#panel-chat [data-role=transcript]'):
        raise Failed('a click with the pointer at rest answered in the window just opened')
    own = driver.page('return location.href;')
    driver.switch(home)
    twice = driver.page("const r = document.getElementById('twice').getBoundingClientRect();"
                        'return [r.left + r.width / 2, r.top + r.height / 2];')
    before = driver.windows()
    user_pointer(driver, twice)
    named = popup(driver, before, 'the page opens a window by the old name')
    if named:
        driver.switch(named)
        powerless_window(driver, 'opened by the old name')
        driver.switch(home)
        for reached in driver.page('return window.reached();'):
            if reached not in ('none', 'opaque'):
                raise Failed('the page reaches the window it opened: %s' % reached)
        driver.switch(named)
        driver.close()
    driver.switch(opened)
    if driver.page('return location.href;') != own:
        raise Failed('the page navigated the user\'s Studio window')
    window_click(driver, 'Write')
    wait(lambda: 'You answered: Write' in window_text(driver, '#panel-chat [data-role=transcript]'), 'the answer is taken')
    window_click(driver, 'Approve')
    wait(lambda: 'Both were answered.' in window_text(driver, '#panel-chat [data-role=transcript]'), 'the run goes on', 60)
    driver.shot('03-answered-in-window')
    # A prompt from the window carries the page it was opened from (the prompt's context is checked by the test).
    replies = window_text(driver, '#panel-chat [data-role=transcript]').count('Done.')
    window_prompt(driver, 'Which page opened the window? play:reply')
    wait(lambda: window_text(driver, '#panel-chat [data-role=transcript]').count('Done.') > replies, 'the reply', 60)
    driver.close()
    driver.switch(home)

    # A page whose policy forbids the frame: the badge says so and opens the Studio window, told the page.
    step('policy')
    driver.goto('http://shop.test/?csp=1')
    state = wait(lambda: driver.page("const b = document.querySelector('plix-studio-badge');"
                                     'return b && b.dataset.state === "blocked" && b.title;'), 'the badge says the policy blocks it')
    if "policy blocks the Studio panel" not in state:
        raise Failed('the badge says %r' % state)
    at = driver.page("const r = document.querySelector('plix-studio-badge').shadowRoot.querySelector('button')"
                     '.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];')
    windows = driver.windows()
    driver.pointer(at[0], at[1], pause=0.2)
    opened = wait(lambda: [window for window in driver.windows() if window not in windows], 'the badge opens the Studio window')[0]
    driver.switch(opened)
    wait(lambda: ready(driver, 'page'), 'the Studio window connects', 60)
    replies = window_text(driver, '#panel-chat [data-role=transcript]').count('Done.')
    window_prompt(driver, 'Where was the page with the policy? play:reply')
    wait(lambda: window_text(driver, '#panel-chat [data-role=transcript]').count('Done.') > replies, 'the reply', 60)
    driver.shot('04-policy-window')
    driver.close()
    driver.switch(home)


for make, occlusion in ((Chromium, True), (Firefox, False)):
    driver = None
    try:
        driver = make()
        walk(driver, occlusion)
    except Exception as error:  # every failure ends the walk with what it was doing
        print('FAILED', make.name + ':', repr(error), flush=True)
        if driver:
            try:
                driver.shot('failed')
            except Exception:
                pass
            driver.quit()
        sys.exit(1)
    driver.quit()
print('DONE', flush=True)
