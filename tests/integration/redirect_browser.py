#!/usr/bin/python3
# Opens a site's http address in headless Chromium, through its WebDriver, with the site's name sent to the test's
# nginx, and checks the page it ends on. The profile folder is kept between runs, so a second run is a browser that
# saw the site before: whatever redirect it kept is followed again.
# Arguments: host, http port, text the page shows, profile folder, screenshot. Exits 1 when the page
# does not show the text.
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

host, http_port, expected, profile, shot = sys.argv[1:6]

options = webdriver.ChromeOptions()
options.binary_location = '/usr/bin/chromium'
for flag in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=900,500',
             '--user-data-dir=' + profile, '--no-first-run', '--disable-extensions', '--ignore-certificate-errors',
             '--host-resolver-rules=MAP ' + host + ' 127.0.0.1'):
    options.add_argument(flag)
driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
try:
    driver.get('http://' + host + ':' + http_port + '/')
    deadline = time.time() + 20
    while expected not in driver.page_source and time.time() < deadline:
        time.sleep(0.1)
    driver.save_screenshot(shot)
    if expected not in driver.page_source:
        print('FAILED: ' + driver.current_url + ' shows:\n' + driver.page_source[:2000], flush=True)
        sys.exit(1)
    print(driver.current_url, flush=True)
finally:
    driver.quit()
