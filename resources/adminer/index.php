<?php
// The front of the web database manager at database.plix.<tld>: Debian's Adminer, which signs in only with a
// one-time token made by Plix. Plix keeps the connection of each token in a file of its own in the base folder
// (the user's alone) and hands the browser nothing but the token; this file takes the token, removes its file (so
// it works once) and gives Adminer the connection it names. A login typed into a form, posted by another page or
// replayed is refused, whatever password it carries.

const PLIX_ADMINER_SCRIPT = '/usr/share/adminer/adminer.php';
// A token is made for a browser opening it at once.
const PLIX_ADMINER_TOKEN_LIFETIME = 120;

// The connection the token names, or null when there is none: a token that is malformed, used, expired or never
// made. The rename claims the file, so of two requests with one token only one gets it.
function plix_adminer_redeem($token)
{
    if (!is_string($token) || !preg_match('~^[A-Za-z0-9_-]{43}$~', $token)) {
        return null;
    }
    $home = isset($_SERVER['PLIX_HOME_PATH']) ? (string) $_SERVER['PLIX_HOME_PATH'] : '';
    if ($home === '') {
        return null;
    }
    $file = rtrim($home, '/') . '/adminer/tokens/' . hash('sha256', $token) . '.json';
    $claimed = $file . '.' . bin2hex(random_bytes(8)) . '.claimed';
    if (!@rename($file, $claimed)) {
        return null;
    }
    $modified = @filemtime($claimed);
    $text = @file_get_contents($claimed, false, null, 0, 65536);
    @unlink($claimed);
    if ($modified === false || $text === false || abs(time() - $modified) > PLIX_ADMINER_TOKEN_LIFETIME) {
        return null;
    }
    $record = json_decode($text, true);
    if (!is_array($record)) {
        return null;
    }
    $login = array();
    foreach (array('driver', 'server', 'username', 'password', 'db') as $key) {
        $login[$key] = isset($record[$key]) && is_string($record[$key]) ? $record[$key] : '';
    }
    return $login['driver'] !== '' && $login['server'] !== '' ? $login : null;
}

if (!is_file(PLIX_ADMINER_SCRIPT)) {
    http_response_code(503);
    header('Content-Type: text/html; charset=utf-8');
    echo "<!DOCTYPE html>\n<title>Adminer is not installed</title>\n<h1>Adminer is not installed</h1>\n",
        "<p>The database manager of Plix is Debian's Adminer: install it with <code>sudo apt install adminer</code> ",
        "and open the database again from Plix.</p>\n";
    exit;
}

function adminer_object()
{
    // Adminer has started its session: the sign-in a token makes is kept there, as Adminer keeps its own.
    $GLOBALS['plix_adminer_refused'] = false;
    $posted = isset($_POST['plix_token']) ? $_POST['plix_token'] : null;
    unset($_POST['plix_token'], $_POST['auth']);
    if ($posted !== null) {
        $login = plix_adminer_redeem($posted);
        if ($login === null) {
            $GLOBALS['plix_adminer_refused'] = true;
        } else {
            // Adminer's own sign-in then stores the password (encrypted with its key cookie) and redirects.
            $_POST['auth'] = $login;
            $_SESSION['plix_signed_in'][$login['driver']][$login['server']][$login['username']] = true;
        }
    }

    class PlixAdminer extends Adminer
    {
        // Only a connection a token signed in: whatever else reaches Adminer with a password is refused.
        function login($login, $password)
        {
            $signed = isset($_SESSION['plix_signed_in'][DRIVER][SERVER][$login]) && $_SESSION['plix_signed_in'][DRIVER][SERVER][$login] === true;
            return $signed ? true : 'Sign in from Plix: open the database from the Plix menu or a database service.';
        }

        // No form to type a login into: signing in is Plix's.
        function loginForm()
        {
            $text = $GLOBALS['plix_adminer_refused']
                ? 'This sign-in was used already or has expired. Open the database again from Plix: each sign-in works once.'
                : 'Open the database from the Plix menu or a database service ("Adminer: Open"): Plix signs you in.';
            echo '<p class="plix-sign-in">' . h($text) . "</p>\n";
        }

        // The failed sign-ins Adminer counts lock out a whole address; here every sign-in comes from a token, so
        // they count per session and no one else's attempts can lock the user out.
        function bruteForceKey()
        {
            return 'session-' . hash('sha256', session_id());
        }

        // A permanent login would outlive the token in a cookie.
        function permanentLogin($create = false)
        {
            return '';
        }
    }

    return new PlixAdminer();
}

// Adminer's page would ask adminer.org for its newest version on every visit; the version is the package's.
$_COOKIE['adminer_version'] = '0';

include PLIX_ADMINER_SCRIPT;
