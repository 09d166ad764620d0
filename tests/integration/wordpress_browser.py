#!/usr/bin/python3
# Installs a WordPress site in headless Chromium, through its WebDriver, as a new user does: the installer's form,
# the sign-in, then a post published from the signed-in session (through the site's own REST route, with the nonce
# the admin hands out) and found in the admin's post list; signed out, a visitor comments on the post. Then it waits
# for the database manager's sign-in page to be noted in the opener's file, opens it and checks that it signs in
# and lists the site's tables. The site's name is sent to the test's nginx; the manager's, database.plix.localhost,
# the browser resolves itself, as a user's does.
# Arguments: site host, admin e-mail, admin password, post title, screenshot folder, browser profile folder, the
# opener's file. Prints "published ID" after the comment and "signed in to the database manager" at the end.
# Exits 1 on the first failure.
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

host, email, password, title, shots, profile, opened = sys.argv[1:8]
site = 'http://' + host


def fail(what, driver):
    print('FAILED:', what, '(at ' + driver.current_url + ':\n' + driver.page_source[:3000] + ')', flush=True)
    driver.save_screenshot(os.path.join(shots, 'wordpress-failed.png'))
    driver.quit()
    sys.exit(1)


def wait(driver, condition, what, limit=60):
    deadline = time.time() + limit
    while time.time() < deadline:
        try:
            found = condition()
            if found:
                return found
        except Exception:
            pass
        time.sleep(0.2)
    fail(what, driver)


def fill(driver, field_id, text):
    # A page's own scripts may still move the focus or clear a field just after it loads: typed until it holds.
    wait(driver, lambda: driver.execute_script('return document.readyState') == 'complete', 'the page loads')
    for _ in range(5):
        field = driver.find_element(By.ID, field_id)
        field.clear()
        field.send_keys(text)
        time.sleep(0.3)
        if driver.find_element(By.ID, field_id).get_attribute('value') == text:
            return
    fail('the field ' + field_id + ' keeps what is typed', driver)


options = webdriver.ChromeOptions()
options.binary_location = '/usr/bin/chromium'
for flag in ('--headless=new', '--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--window-size=1200,900',
             '--user-data-dir=' + profile, '--no-first-run', '--disable-extensions',
             '--host-resolver-rules=MAP ' + host + ' 127.0.0.1:80'):
    options.add_argument(flag)
driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
driver.set_page_load_timeout(120)
driver.set_script_timeout(60)

# The installer; without translations to offer it starts at its form, else at the language list.
driver.get(site + '/wp-admin/install.php')
wait(driver, lambda: driver.find_elements(By.ID, 'weblog_title') or driver.find_elements(By.ID, 'language-continue'),
     'the installer opens')
if driver.find_elements(By.ID, 'language-continue'):
    driver.find_element(By.ID, 'language-continue').click()
    wait(driver, lambda: driver.find_elements(By.ID, 'weblog_title'), 'the installer form after the language')
fill(driver, 'weblog_title', 'Road Blog')
fill(driver, 'user_login', 'roadadmin')
fill(driver, 'pass1', password)
fill(driver, 'admin_email', email)
driver.save_screenshot(os.path.join(shots, 'wordpress-install.png'))
driver.find_element(By.ID, 'submit').click()
wait(driver, lambda: 'Success!' in driver.find_element(By.TAG_NAME, 'h1').text, 'the installer reports success')

# The sign-in the success page leads to.
driver.find_element(By.CSS_SELECTOR, 'a.button-large').click()
wait(driver, lambda: driver.find_elements(By.ID, 'user_login'), 'the sign-in form')
fill(driver, 'user_login', 'roadadmin')
fill(driver, 'user_pass', password)
if driver.find_element(By.ID, 'user_login').get_attribute('value') != 'roadadmin':
    fill(driver, 'user_login', 'roadadmin')
driver.find_element(By.ID, 'wp-submit').click()
wait(driver, lambda: driver.find_elements(By.ID, 'wpadminbar') and '/wp-admin/' in driver.current_url, 'the dashboard after signing in')

# A post published by the signed-in session.
answer = driver.execute_async_script('''
const [site, title, done] = arguments;
fetch(site + '/wp-admin/admin-ajax.php?action=rest-nonce', {credentials: 'same-origin'})
  .then(response => response.text())
  .then(nonce => fetch(site + '/?rest_route=/wp/v2/posts', {
      method: 'POST', credentials: 'same-origin',
      headers: {'Content-Type': 'application/json', 'X-WP-Nonce': nonce},
      body: JSON.stringify({title: title, content: 'Written on the road.', status: 'publish'})}))
  .then(response => response.json().then(body => done({status: response.status, body: body})))
  .catch(error => done({status: 0, body: String(error)}));
''', site, title)
if answer['status'] != 201 or answer['body'].get('status') != 'publish':
    fail('the post is published: ' + str(answer), driver)

driver.get(site + '/wp-admin/edit.php')
wait(driver, lambda: title in [link.text for link in driver.find_elements(By.CSS_SELECTOR, 'a.row-title')], 'the post list shows the post')
driver.save_screenshot(os.path.join(shots, 'wordpress-posts.png'))

# A visitor, signed out, comments on the post through the site's comment form handler.
driver.delete_all_cookies()
driver.get(site + '/wp-login.php')
wait(driver, lambda: driver.find_elements(By.ID, 'user_login'), 'the sign-in page for the visitor')
commented = driver.execute_async_script('''
const [site, post, done] = arguments;
const form = new FormData();
form.append('comment_post_ID', post);
form.append('author', 'A Visitor');
form.append('email', 'visitor@example.test');
form.append('comment', 'A comment from the road, for the author.');
fetch(site + '/wp-comments-post.php', {method: 'POST', body: form, redirect: 'manual'})
  .then(response => done({status: response.status, type: response.type}))
  .catch(error => done({status: 0, type: String(error)}));
''', site, str(answer['body']['id']))
# The handler answers with a redirect to the held comment.
if commented['type'] != 'opaqueredirect':
    fail('the comment is taken: ' + str(commented), driver)
print('published', answer['body'].get('id'), flush=True)

# The database manager's sign-in page, once the opener has been handed it.
deadline = time.time() + 120
page = ''
while not page and time.time() < deadline:
    try:
        with open(opened) as noted:
            page = noted.readline().strip()
    except OSError:
        pass
    time.sleep(0.2)
if not page.startswith('file://'):
    fail('the opener is handed the sign-in page: ' + repr(page), driver)
driver.get(page)
wait(driver, lambda: 'wp_posts' in [link.text for link in driver.find_elements(By.CSS_SELECTOR, '#tables a, #content table a')],
     'the database manager signs in and lists the site\'s tables')
if 'database.plix.localhost' not in driver.current_url or 'plix_token' in driver.current_url:
    fail('signed in at the manager without the token in the address: ' + driver.current_url, driver)
driver.save_screenshot(os.path.join(shots, 'wordpress-adminer.png'))
driver.quit()
print('signed in to the database manager', flush=True)
