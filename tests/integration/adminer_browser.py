#!/usr/bin/python3
# Opens the sign-in pages of the database manager's "Open" button in headless Chromium, through its WebDriver, at
# database.plix.localhost on the test's nginx port, which the browser resolves by itself: the MariaDB page signs in and lists the databases, the same page again
# (its token used) is refused, the PostgreSQL page signs in and lists its databases.
# Arguments: nginx port, MariaDB page, its probe database, PostgreSQL page, its probe database, screenshot folder,
# browser profile folder. Exits 1 on the first failure.
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

port, maria_page, maria_probe, pg_page, pg_probe, shots, profiles = sys.argv[1:8]
failures = []


def browser(name):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    for flag in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1200,800',
                 '--user-data-dir=' + os.path.join(profiles, name), '--no-first-run', '--disable-extensions'):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAILED:', what, flush=True)


def wait(driver, condition, what, limit=20):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            if condition():
                return True
        except Exception:
            pass
        time.sleep(0.1)
    check(False, what + ' (at ' + driver.current_url + ':\n' + driver.page_source[:3000] + ')')
    return False


def databases(driver):
    return [link.text for link in driver.find_elements(By.CSS_SELECTOR, '#dbs select option, #content table a')]


def signs_in(page, probe, shot):
    driver = browser(shot)
    try:
        driver.get('file://' + page)
        if wait(driver, lambda: probe in databases(driver), 'the page signs in and lists ' + probe):
            check('username=root' in driver.current_url and 'database.plix.localhost:' + port in driver.current_url,
                  'signed in at the manager: ' + driver.current_url)
            check('plix_token' not in driver.current_url, 'no token in the address: ' + driver.current_url)
            check('verifyVersion' not in driver.page_source, 'the page asks no outside server for a newer version')
        driver.save_screenshot(os.path.join(shots, shot + '.png'))
    finally:
        driver.quit()


signs_in(maria_page, maria_probe, 'adminer-mariadb')

# The same page again, in a browser of its own: its token is used.
replay = browser('adminer-replay')
try:
    replay.get('file://' + maria_page)
    wait(replay, lambda: 'used already' in replay.find_element(By.CSS_SELECTOR, '.plix-sign-in').text, 'a used token is refused')
    check(maria_probe not in replay.page_source, 'the refused page shows no database')
    check(not replay.find_elements(By.CSS_SELECTOR, 'input[type=password]'), 'the refused page offers no password field')
    replay.save_screenshot(os.path.join(shots, 'adminer-replay.png'))
finally:
    replay.quit()

signs_in(pg_page, pg_probe, 'adminer-postgresql')

sys.exit(1 if failures else 0)
