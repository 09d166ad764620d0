<?php
// The request's server values, for the dump recorder beside this file where getenv() does not see them. Kept apart:
// PHP fills $_SERVER for each request whose scripts name it.

function plix_server_values()
{
    return $_SERVER;
}
