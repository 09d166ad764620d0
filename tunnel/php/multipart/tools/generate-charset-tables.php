<?php
// Writes tunnel/php/multipart/CharsetTables.cpp; the output is committed so that the build reads no data files.
// Single-byte code pages: the published tables as Debian's glibc carries them (locales, /usr/share/i18n/charmaps),
//   with the two deviations PHP's converter has (Windows-1252's five unassigned bytes pass through; ArmSCII-8's
//   0x80-0xA0 are the C1 controls and no-break space, 0xA1 and 0xFF undefined).
// The rare-code-point bits of detection: PHP's mbstring (php8.2-mbstring) asked per code point: k copies of a
//   character in UCS-2BE score k demerits each against UCS-4BE's k/2 values above U+FFFF (40 each), so UCS-2BE
//   loses exactly for the characters weighted as rare (30).
// Chinese and Korean grids: glibc's GBK, CP949 and GB18030 charmaps (GB18030 there is the 2022 edition; the 2000
//   edition that "GB18030" and CP936's private-use areas follow is the 2022 one with its 19 moved codes put back).
// Big5: glibc's BIG5 charmap, which follows code page 950; the ten symbols where code page 950 departs from the
//   common mapping and the ETEN box-drawing characters it lacks in F9D6-F9FE come from glibc's BIG5-HKSCS charmap;
//   C6A1-C8FE (code page 950's user-defined area) and the euro sign A3E1 are left out, and A15A, A1C3, A1C5, A1FE,
//   A240, A2CC, A2CE unassigned with A244 as U+FFE5.
// CNS 11643: planes 1 and 2 from glibc's EUC-TW charmap, plane 14 from Unihan's kCNS1986 (unicode-data).
// Japanese: JIS X 0208 and JIS X 0212 from glibc's EUC-JP charmap (JIS X 0212 0x2237 as the published TILDE,
//   where glibc gives the fullwidth one); code page 932's NEC row 13 and IBM extensions from its WINDOWS-31J
//   charmap, their eucJP-ms codes from its EUC-JP-MS charmap; JIS X 0213 (plane 1, the plane-2 rows in
//   Shift_JIS-2004 lead order, the characters beyond the Basic Multilingual Plane) from its EUC-JISX0213 charmap.
// The Japanese mobile carriers' emoji: Unicode's EmojiSources.txt (unicode-data) for every carrier emoji it lists;
//   the others are what PHP's mbstring gives them (php8.2-mbstring asked per carrier code): private-use code
//   points from U+FE000 for those Unicode has no character for, and a few ordinary symbols.
// The HTML 4.01 character entity references: PHP's own list of that standard (get_html_translation_table).
// Run with: php -n -d extension=mbstring tunnel/php/multipart/tools/generate-charset-tables.php
$charmaps = getenv('CHARMAP_DIR') ?: '/usr/share/i18n/charmaps';
$pages = [
    // name in the encoding table => charmap file
    'Windows-1252' => 'CP1252', 'Windows-1254' => 'CP1254', 'ISO-8859-1' => 'ISO-8859-1',
    'ISO-8859-2' => 'ISO-8859-2', 'ISO-8859-3' => 'ISO-8859-3', 'ISO-8859-4' => 'ISO-8859-4',
    'ISO-8859-5' => 'ISO-8859-5', 'ISO-8859-6' => 'ISO-8859-6', 'ISO-8859-7' => 'ISO-8859-7',
    'ISO-8859-8' => 'ISO-8859-8', 'ISO-8859-9' => 'ISO-8859-9', 'ISO-8859-10' => 'ISO-8859-10',
    'ISO-8859-13' => 'ISO-8859-13', 'ISO-8859-14' => 'ISO-8859-14', 'ISO-8859-15' => 'ISO-8859-15',
    'ISO-8859-16' => 'ISO-8859-16', 'Windows-1251' => 'CP1251', 'CP866' => 'IBM866', 'KOI8-R' => 'KOI8-R',
    'KOI8-U' => 'KOI8-U', 'ArmSCII-8' => 'ARMSCII-8', 'CP850' => 'IBM850',
];

// Every byte sequence of a charmap to its code point (the first line of a sequence counts); with $oneWay also the
// lines glibc marks irreversible (a second code for a character).
function readMultiByte(string $file, bool $oneWay = false): array {
    $map = [];
    foreach (explode("\n", gzdecode(file_get_contents($file))) as $line) {
        if ($oneWay) $line = preg_replace('/^%IRREVERSIBLE%/', '', $line);
        if (!preg_match('/^<U([0-9A-F]{4,8})>\s+((?:\/x[0-9a-f]{2})+)/', $line, $m)) continue;
        $bytes = hex2bin(str_replace('/x', '', $m[2]));
        if (!isset($map[$bytes])) $map[$bytes] = hexdec($m[1]);
    }
    return $map;
}

// A grid of two-byte codes to 16-bit code points (0 unassigned), row by row.
function grid(array $map, array $leads, array $trails): array {
    $out = [];
    foreach ($leads as $a) foreach ($trails as $b) {
        $v = $map[chr($a) . chr($b)] ?? 0;
        $out[] = $v <= 0xFFFF ? $v : 0;
    }
    return $out;
}

// Runs compressed as 4-digit hex tokens: FFFF n v is n values counting up from v, FFFE n is n zeros, anything
// else one value (neither U+FFFE nor U+FFFF is ever mapped to).
function packed(array $values): string {
    foreach ($values as $v) if ($v < 0 || $v > 0xFFFD) { fwrite(STDERR, "a value that does not pack: $v\n"); exit(1); }
    $out = '';
    $n = count($values);
    for ($i = 0; $i < $n;) {
        $j = $i + 1;
        if ($values[$i] === 0) { while ($j < $n && $values[$j] === 0) $j++; }
        else { while ($j < $n && $values[$j] === $values[$j - 1] + 1) $j++; }
        if ($j - $i >= 3) {
            $out .= $values[$i] === 0 ? sprintf('FFFE%04X', $j - $i) : sprintf('FFFF%04X%04X', $j - $i, $values[$i]);
            $i = $j;
        } else {
            $out .= sprintf('%04X', $values[$i]);
            $i++;
        }
    }
    return $out;
}

function cString(string $id, string $comment, string $text): string {
    $out = "// $comment\nextern const char {$id}[] =\n";
    foreach (str_split($text, 112) as $line) $out .= "    \"$line\"\n";
    return $out . "    ;\n\n";
}

function readCharmap(string $file): array {
    $table = array_fill(0, 128, -1);
    $text = gzdecode(file_get_contents($file));
    if ($text === false) { fwrite(STDERR, "cannot read $file\n"); exit(1); }
    foreach (explode("\n", $text) as $line) {
        if (!preg_match('/^<U([0-9A-F]{4,8})>\s+\/x([0-9a-f]{2})(\s|$)/', $line, $m)) continue;
        $byte = hexdec($m[2]);
        if ($byte >= 0x80 && $table[$byte - 0x80] === -1) $table[$byte - 0x80] = hexdec($m[1]);
    }
    return $table;
}

$tables = [];
foreach ($pages as $name => $file) $tables[$name] = readCharmap("$charmaps/$file.gz");
foreach ([0x81, 0x8D, 0x8F, 0x90, 0x9D] as $b) $tables['Windows-1252'][$b - 0x80] = $b;
for ($b = 0x80; $b <= 0xA0; $b++) $tables['ArmSCII-8'][$b - 0x80] = $b;
$tables['ArmSCII-8'][0xA1 - 0x80] = -1;
$tables['ArmSCII-8'][0xFF - 0x80] = -1;

// Rare code points. Two cannot be asked this way and are rare: U+0000 (both forms decode it alike) and U+FFFF
// (its doubled UCS-4 value is the error marker), the end of the rare run U+FFE6-U+FFFE.
$words = array_fill(0, 2048, 0);
$words[0] = 1;
$words[2047] = 1 << 31;
$candidates = ['UCS-4BE', 'UCS-2BE'];
for ($cp = 1; $cp < 0xFFFF; $cp++) {
    if (mb_detect_encoding(str_repeat(pack('n', $cp), 20), $candidates) === 'UCS-4BE') {
        $words[$cp >> 5] |= 1 << ($cp & 31);
    }
}

$out = "// Generated by tunnel/php/multipart/tools/generate-charset-tables.php; do not edit.\n"
    . "#include \"tunnel/php/multipart/CharsetTables.h\"\n\nnamespace ravlin::multipart::tables {\n\n";
foreach ($tables as $name => $table) {
    $id = 'k' . preg_replace('/[^A-Za-z0-9]/', '', $name);
    $out .= "// $name, bytes 0x80-0xFF (-1: undefined)\nextern const std::int32_t {$id}[128] = {\n";
    foreach (array_chunk($table, 8) as $row) {
        $out .= '    ' . implode(', ', array_map(fn ($v) => $v < 0 ? '-1' : sprintf('0x%04X', $v), $row)) . ",\n";
    }
    $out .= "};\n\n";
}
$out .= "// One bit per code point of the Basic Multilingual Plane: set for characters rare in real text.\n"
    . "extern const std::uint32_t kRareCodePoints[2048] = {\n";
foreach (array_chunk($words, 8) as $row) {
    $out .= '    ' . implode(', ', array_map(fn ($v) => sprintf('0x%08X', $v), $row)) . ",\n";
}
$out .= "};\n\n";
$entities = [];
foreach (get_html_translation_table(HTML_ENTITIES, ENT_COMPAT | ENT_HTML401, 'UTF-8') as $char => $ref) {
    $entities[substr($ref, 1, -1)] = mb_ord($char, 'UTF-8');
}
ksort($entities, SORT_STRING);
$out .= "// The " . count($entities) . " character entity references of HTML 4.01, sorted by name (bytes).\n"
    . "extern const HtmlEntity kHtmlEntities[" . count($entities) . "] = {\n";
foreach ($entities as $name => $cp) $out .= sprintf("    {\"%s\", %d},\n", $name, $cp);
$out .= "};\n\n";

// Chinese and Korean.
$gbk = readMultiByte("$charmaps/GBK.gz");
$gb2022 = readMultiByte("$charmaps/GB18030.gz");
$cp949 = readMultiByte("$charmaps/CP949.gz");
$code = fn (string $hex) => hex2bin($hex);

// GB 18030-2000's private use in rows A2-A9 is what glibc's charmap gives there, but for the codes that later
// editions made standard characters (A2E3, A8BF, A989-A995, and the 11 of 2022 in rows A6 and A8): they take the
// private-use code points left free below U+E810 (U+E810-U+E814 are D7FA-D7FE's), in order. Row FE (FE50-FEA0,
// trails but 7F) counts U+E815 onward.
$pua2000 = [];
$used = [];
for ($a = 0xA2; $a <= 0xA9; $a++) for ($b = 0x40; $b <= 0xFE; $b++) {
    $v = $gb2022[chr($a) . chr($b)] ?? 0;
    if ($v >= 0xE766 && $v <= 0xE814) { $pua2000[chr($a) . chr($b)] = $v; $used[$v] = true; }
}
$free = array_values(array_filter(range(0xE766, 0xE80F), fn ($v) => !isset($used[$v])));
$laterRows = ["\xA2\xE3"];
foreach ([0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xEC, 0xED, 0xF3] as $t) $laterRows[] = "\xA6" . chr($t);
$laterRows[] = "\xA8\xBC";
$laterRows[] = "\xA8\xBF";
for ($t = 0x89; $t <= 0x95; $t++) $laterRows[] = "\xA9" . chr($t);
if (count($free) !== count($laterRows)) {
    fwrite(STDERR, "unexpected GB 18030 private-use layout: " . implode(" ", array_map("dechex", $free)) . "\n");
    exit(1);
}
foreach ($laterRows as $k => $bytes) $pua2000[$bytes] = $free[$k];
$next = 0xE815;
for ($b = 0x50; $b <= 0xA0; $b++) if ($b !== 0x7F) $pua2000["\xFE" . chr($b)] = $next++;
// The 19 codes GB 18030-2022 moved: two-byte codes now standard characters, and the four-byte codes that encoded
// those characters in 2000 and now take the two-byte codes' private-use code points. glibc's charmap (2022) has
// the two-byte side only.
$fourByte = function (string $hex, int $count): array {
    $b = array_values(unpack('C4', hex2bin($hex)));
    $out = [];
    for ($k = 0; $k < $count; $k++) {
        $out[] = pack('C4', ...$b);
        if (++$b[3] > 0x39) { $b[3] = 0x30; $b[2]++; }
    }
    return $out;
};
$movedFour = array_merge($fourByte('8135F437', 1), $fourByte('82359037', 8), $fourByte('84318236', 10));
$movedChars = array_merge([0x1E3F], range(0x9FB4, 0x9FBB), range(0xFE10, 0xFE19));
$twoByteOf = [];
foreach ($gb2022 as $bytes => $cp) if (strlen($bytes) === 2) $twoByteOf[$cp] = $bytes;
$moved = [];  // code => [2000 value, 2022 value]
foreach ($movedChars as $k => $char) {
    $two = $twoByteOf[$char];
    $moved[$two] = [$pua2000[$two], $char];
    $moved[$movedFour[$k]] = [$char, $pua2000[$two]];
}
$gb2000 = $gb2022;
foreach ($moved as $bytes => [$old, $new]) $gb2000[$bytes] = $old;

$cp936 = $gbk;
$cp936["\xA2\xE3"] = 0x20AC;
$cp936["\xA8\xBF"] = 0x01F9;
$cp936["\xA9\x89"] = 0x303E;
foreach (range(0, 11) as $k) $cp936["\xA9" . chr(0x8A + $k)] = 0x2FF0 + $k;
$out .= cString('kCP936', 'Code page 936, leads 81-FE by trails 40-FF', packed(grid($cp936, range(0x81, 0xFE), range(0x40, 0xFF))));
$pua = [];
for ($i = 0; $i < 1429; $i++) {
    $pos = $i + 6507;
    $pua[] = $pua2000[chr(0x81 + intdiv($pos - 0x40, 192)) . chr(($pos - 0x40) % 192 + 0x40)] ?? 0;
}
$out .= cString('kGB18030PrivateUse', 'GB 18030-2000 private use in rows A2-A9, from A2AB (0: a GBK character)', packed($pua));
$fe = [];
for ($t = 0x50; $t <= 0xA0; $t++) {
    $bytes = "\xFE" . chr($t);
    $v = $gb2000[$bytes] ?? 0;
    $fe[] = isset($pua2000[$bytes]) && ($v === 0 || $v > 0xFFFF || ($v >= 0xE000 && $v <= 0xF8FF) || isset($moved[$bytes]))
        ? $pua2000[$bytes] : ($v <= 0xFFFF ? $v : 0);
}
$out .= cString('kGB18030FE50', 'GB 18030-2000 FE50-FEA0', packed($fe));
// The four-byte codes of the Basic Multilingual Plane (2000 edition) as linear index ranges.
$linear = [];
foreach ($gb2000 as $bytes => $cp) {
    if (strlen($bytes) !== 4 || $cp > 0xFFFF) continue;
    $b = array_values(unpack('C4', $bytes));
    if ($b[0] > 0x84) continue;
    $linear[(($b[0] - 0x81) * 10 + ($b[1] - 0x30)) * 1260 + ($b[2] - 0x81) * 10 + ($b[3] - 0x30)] = $cp;
}
ksort($linear);
$ranges = [];
foreach ($linear as $index => $cp) {
    $last = count($ranges) - 1;
    if ($last >= 0 && $ranges[$last][1] === $index - 1 && $ranges[$last][2] + ($index - $ranges[$last][0]) === $cp) {
        $ranges[$last][1] = $index;
    } else {
        $ranges[] = [$index, $index, $cp];
    }
}
$out .= "// GB 18030-2000 four-byte codes of the Basic Multilingual Plane: first and last linear index, first code point.\n"
    . "extern const GB18030Range kGB18030Ranges[" . count($ranges) . "] = {\n";
foreach (array_chunk($ranges, 4) as $row) {
    $out .= '   ' . implode('', array_map(fn ($r) => sprintf(' {%d, %d, 0x%04X},', ...$r), $row)) . "\n";
}
$out .= "};\nextern const std::size_t kGB18030RangeCount = " . count($ranges) . ";\n\n";
$out .= "// The 19 codes GB 18030-2022 moved (two- and four-byte codes as big-endian numbers): 2000 and 2022 values.\n"
    . "extern const GB18030Moved kGB18030Moved2022[38] = {\n";
ksort($moved, SORT_STRING);
foreach ($moved as $bytes => [$old, $new]) $out .= sprintf("    {0x%s, 0x%04X, 0x%04X},\n", bin2hex($bytes), $old, $new);
$out .= "};\n\n";
$out .= cString('kUHC1', 'Code page 949, leads 81-C6 by trails 41-FE', packed(grid($cp949, range(0x81, 0xC6), range(0x41, 0xFE))));
$out .= cString('kKSX1001Upper', 'Code page 949 (KS X 1001), leads C7-FD by trails A1-FE',
    packed(grid($cp949, range(0xC7, 0xFD), range(0xA1, 0xFE))));

$big5 = readMultiByte("$charmaps/BIG5.gz");
$hkscs = readMultiByte("$charmaps/BIG5-HKSCS.gz");
$big5Trails = array_merge(range(0x40, 0x7E), range(0xA1, 0xFE));
// Where glibc's BIG5 has code page 950's character in place of the common mapping's.
$cp950Choices = [0xA145, 0xA14E, 0xA1C2, 0xA1E3, 0xA1F2, 0xA1F3, 0xA241, 0xA242, 0xA246, 0xA247];
$table = [];
foreach (range(0xA1, 0xF9) as $a) foreach ($big5Trails as $b) {
    $code = ($a << 8) | $b;
    $bytes = chr($a) . chr($b);
    $v = $big5[$bytes] ?? 0;
    if (in_array($code, $cp950Choices, true) || ($code >= 0xF9D6 && $v === 0)) $v = $hkscs[$bytes] ?? 0;
    if ($code >= 0xC6A1 && $code <= 0xC8FE) $v = 0;
    if (in_array($code, [0xA15A, 0xA1C3, 0xA1C5, 0xA1FE, 0xA240, 0xA2CC, 0xA2CE, 0xA3E1], true)) $v = 0;
    if ($code === 0xA244) $v = 0xFFE5;
    $table[] = $v <= 0xFFFF ? $v : 0;
}
$out .= cString('kBig5', 'Big5, leads A1-F9 by trails 40-7E and A1-FE', packed($table));
$euctw = readMultiByte("$charmaps/EUC-TW.gz");
$plane = function (callable $at): array {
    $t = [];
    foreach (range(0xA1, 0xFE) as $a) foreach (range(0xA1, 0xFE) as $b) {
        $v = $at($a, $b);
        $t[] = $v <= 0xFFFF ? $v : 0;
    }
    return $t;
};
$out .= cString('kCNSPlane1', 'CNS 11643 plane 1, rows A1-FE by A1-FE', packed($plane(fn ($a, $b) => $euctw[chr($a) . chr($b)] ?? 0)));
$out .= cString('kCNSPlane2', 'CNS 11643 plane 2', packed($plane(fn ($a, $b) => $euctw["\x8E\xA2" . chr($a) . chr($b)] ?? 0)));
$unihan = getenv('UNIHAN_MAPPINGS') ?: '/usr/share/unicode/Unihan_OtherMappings.txt.bz2';
$plane14 = [];
foreach (explode("\n", shell_exec('bzcat ' . escapeshellarg($unihan))) as $line) {
    if (preg_match('/^U\+([0-9A-F]+)\tkCNS1986\tE-([0-9A-F]{2})([0-9A-F]{2})/', $line, $m)) {
        $plane14[(hexdec($m[2]) | 0x80) << 8 | (hexdec($m[3]) | 0x80)] = hexdec($m[1]);
    }
}
$out .= cString('kCNSPlane14', 'CNS 11643 plane 14', packed($plane(fn ($a, $b) => $plane14[($a << 8) | $b] ?? 0)));

$eucjp = readMultiByte("$charmaps/EUC-JP.gz");
$jisGrid = function (string $prefix, int $count) use ($eucjp): array {
    $t = [];
    for ($i = 0; $i < $count; $i++) {
        $v = $eucjp[$prefix . chr(0xA1 + intdiv($i, 94)) . chr(0xA1 + $i % 94)] ?? 0;
        $t[] = $v <= 0xFFFF ? $v : 0;
    }
    return $t;
};
$out .= cString('kJISX0208', 'JIS X 0208, grid 0-7,807', packed($jisGrid('', 7808)));
$jisx0212 = $jisGrid("\x8F", 7211);
$jisx0212[(0x22 - 0x21) * 94 + (0x37 - 0x21)] = 0x007E;
$out .= cString('kJISX0212', 'JIS X 0212, grid 0-7,210', packed($jisx0212));
$cp932 = readMultiByte("$charmaps/WINDOWS-31J.gz", true);
$sjisAt = function (int $grid): string {
    $row = intdiv($grid, 188);
    $cell = $grid % 188;
    $lead = $grid >= 8836 ? 0xF0 + intdiv($grid - 8836, 188) : ($row < 31 ? 0x81 + $row : 0xC1 + $row);
    return chr($lead) . chr($cell < 63 ? 0x40 + $cell : 0x80 + $cell - 63);
};
$cp932Grid = function (int $from, int $count) use ($cp932, $sjisAt): array {
    $t = [];
    for ($g = $from; $g < $from + $count; $g++) $t[] = $cp932[$sjisAt($g)] ?? 0;
    return $t;
};
$out .= cString('kNECRow13', 'Code page 932 row 13 (NEC special characters)', packed($cp932Grid(1128, 94)));
$out .= cString('kNECSelectedIBM', 'Code page 932 rows 89-92 (NEC-selected IBM extensions)', packed($cp932Grid(8272, 376)));
$ibm = $cp932Grid(10716, 388);
$out .= cString('kIBMExtensions', 'Code page 932 rows 115-119 (IBM extensions)', packed($ibm));
$eucjpms = readMultiByte("$charmaps/EUC-JP-MS.gz", true);
$msCode = [];
foreach ($eucjpms as $bytes => $cp) {
    // a character's code in rows 83-84 counts before its JIS X 0212 one
    $inRows = strlen($bytes) === 3 && ($bytes[1] === "\xF3" || $bytes[1] === "\xF4");
    if (strlen($bytes) === 3 && (!isset($msCode[$cp]) || $inRows)) $msCode[$cp] = $bytes;
}
$codes = [];
foreach ($ibm as $cp) {
    $bytes = $msCode[$cp] ?? '';
    $codes[] = $bytes !== '' && ($bytes[1] === "\xF3" || $bytes[1] === "\xF4") ? (ord($bytes[1]) << 8 | ord($bytes[2])) : 0;
}
$out .= cString('kIBMExtensionsEucJPWin', 'The eucJP-ms code (8F and these two bytes) of each IBM extension in rows 83-84, else 0', packed($codes));

$x0213 = readMultiByte("$charmaps/EUC-JISX0213.gz");
$table = [];
$beyond = [];
$put = function (int $grid, int $v) use (&$table, &$beyond) {
    if ($v > 0xFFFF) {
        if ($v < 0x20000 || $v > 0x2FFFF) { fwrite(STDERR, "JIS X 0213 beyond plane 2\n"); exit(1); }
        $beyond[$grid] = $v - 0x20000;
        $v = 0;
    }
    $table[] = $v;
};
for ($g = 0; $g < 8836; $g++) $put($g, $x0213[chr(0xA1 + intdiv($g, 94)) . chr(0xA1 + $g % 94)] ?? 0);
foreach (array_merge([1, 8, 3, 4, 5, 12, 13, 14, 15], range(78, 94)) as $k => $row) {
    for ($cell = 0; $cell < 94; $cell++) {
        $put(8836 + $k * 94 + $cell, $x0213["\x8F" . chr(0xA0 + $row) . chr(0xA1 + $cell)] ?? 0);
    }
}
$out .= cString('kJISX0213', 'JIS X 0213: plane 1, then the plane-2 rows 1, 8, 3, 4, 5, 12-15, 78-94', packed($table));
ksort($beyond);
$out .= "// JIS X 0213 characters beyond the Basic Multilingual Plane: grid index and code point less 0x20000.\n"
    . "extern const JISX0213Beyond kJISX0213Beyond[" . count($beyond) . "] = {\n";
foreach (array_chunk($beyond, 6, true) as $row) {
    $out .= '   ' . implode('', array_map(fn ($g, $v) => sprintf(' {%d, 0x%04X},', $g, $v), array_keys($row), $row)) . "\n";
}
$out .= "};\nextern const std::size_t kJISX0213BeyondCount = " . count($beyond) . ";\n\n";

$emojiSources = getenv('EMOJI_SOURCES') ?: '/usr/share/unicode/EmojiSources.txt';
$carrierOf = ['d' => [], 'k' => [], 's' => []];
foreach (file($emojiSources, FILE_IGNORE_NEW_LINES) as $line) {
    if ($line === '' || $line[0] === '#') continue;
    [$cps, $d, $k, $sb] = explode(';', $line);
    $first = hexdec(explode(' ', $cps)[0]);
    foreach (['d' => $d, 'k' => $k, 's' => $sb] as $c => $code) if ($code !== '') $carrierOf[$c][strtoupper($code)] = $first;
}
$carrierSets = ['d' => 'SJIS-Mobile#DOCOMO', 'k' => 'SJIS-Mobile#KDDI', 's' => 'SJIS-Mobile#SOFTBANK'];
$emojiTable = function (string $c, int $from, int $to) use ($carrierOf, $carrierSets, $sjisAt, $cp932): array {
    $t = [];
    for ($g = $from; $g <= $to; $g++) {
        $bytes = $sjisAt($g);
        $cp = $carrierOf[$c][strtoupper(bin2hex($bytes))] ?? 0;
        if ($cp === 0) {
            $r = mb_convert_encoding($bytes, 'UTF-32BE', $carrierSets[$c]);
            $v = strlen($r) === 4 ? unpack('N', $r)[1] : 0;
            // not what it falls back on (the user-defined area, code page 932's IBM extensions), nor an error
            if ($v !== 0x3F && ($v < 0xE000 || $v > 0xF8FF) && $v !== ($cp932[$bytes] ?? -1)) $cp = $v;
        }
        $t[] = $cp > 0xFE000 && $cp <= 0xFF000 ? $cp - 0xF0000 : ($cp >= 0x1F001 ? $cp - 0x10000 : $cp);
    }
    return $t;
};
$out .= cString('kEmojiDocomo', 'DoCoMo emoji, carrier codes 10,434-10,715', packed($emojiTable('d', 10434, 10715)));
$out .= cString('kEmojiKDDI1', 'KDDI emoji, carrier codes 9,400-9,670', packed($emojiTable('k', 9400, 9670)));
$out .= cString('kEmojiKDDI2', 'KDDI emoji, carrier codes 9,964-10,339', packed($emojiTable('k', 9964, 10339)));
$out .= cString('kEmojiSoftBank1', 'SoftBank emoji, carrier codes 10,153-10,337', packed($emojiTable('s', 10153, 10337)));
$out .= cString('kEmojiSoftBank2', 'SoftBank emoji, carrier codes 10,529-10,700', packed($emojiTable('s', 10529, 10700)));
$out .= cString('kEmojiSoftBank3', 'SoftBank emoji, carrier codes 10,905-11,061', packed($emojiTable('s', 10905, 11061)));

$out .= "}  // namespace ravlin::multipart::tables\n";
file_put_contents(__DIR__ . '/../CharsetTables.cpp', $out);
