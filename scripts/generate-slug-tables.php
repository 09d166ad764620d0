<?php
// Writes tunnel/commands/str/Tables.cpp: the Unicode tables of the slug helpers (letters, numbers, Cased,
// Case_Ignorable, the simple lower-case mapping) and the transliteration pairs. The Unicode data is Debian's
// unicode-data, cut to Unicode 14.0, the version php8.2's mbstring lower-cases by. The transliteration pairs are
// our own rows below, plus every Latin letter whose canonical decomposition starts with an ASCII letter and every
// digit of the listed scripts. Run with: php -n scripts/generate-slug-tables.php
$ucd = '/usr/share/unicode';
$maxAge = 14.0;

function ranges_of(string $file, callable $keep): array {
    $out = [];
    foreach (file($file, FILE_IGNORE_NEW_LINES) as $line) {
        $line = preg_replace('/#.*/', '', $line);
        if (trim($line) === '') continue;
        $f = array_map('trim', explode(';', $line));
        if (!$keep($f)) continue;
        $r = explode('..', $f[0]);
        $out[] = [hexdec($r[0]), hexdec($r[1] ?? $r[0])];
    }
    return $out;
}

$ageRanges = [];
foreach (file("$ucd/DerivedAge.txt", FILE_IGNORE_NEW_LINES) as $line) {
    if (!preg_match('/^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*([0-9.]+)/', $line, $m)) continue;
    if ((float)$m[3] <= $maxAge) $ageRanges[] = [hexdec($m[1]), hexdec($m[2] !== '' ? $m[2] : $m[1])];
}
sort($ageRanges);
function assigned(int $cp): bool {
    global $ageRanges;
    $lo = 0; $hi = count($ageRanges) - 1;
    while ($lo <= $hi) {
        $mid = intdiv($lo + $hi, 2);
        if ($cp < $ageRanges[$mid][0]) $hi = $mid - 1;
        elseif ($cp > $ageRanges[$mid][1]) $lo = $mid + 1;
        else return true;
    }
    return false;
}

// UnicodeData.txt: category, decomposition and lower-case mapping by code point.
$cat = []; $decomp = []; $lower = [];
$first = null;
foreach (file("$ucd/UnicodeData.txt", FILE_IGNORE_NEW_LINES) as $line) {
    $f = explode(';', $line);
    $cp = hexdec($f[0]);
    if (str_ends_with($f[1], 'First>')) { $first = $cp; continue; }
    $from = str_ends_with($f[1], 'Last>') ? $first : $cp;
    for ($c = $from; $c <= $cp; $c++) if (assigned($c)) $cat[$c] = $f[2];
    if (!assigned($cp)) continue;
    if ($f[5] !== '') $decomp[$cp] = $f[5];
    if ($f[13] !== '') $lower[$cp] = hexdec($f[13]);
}

function merge(array $cps): array {
    sort($cps);
    $out = [];
    foreach ($cps as $c) {
        if ($out && $out[count($out) - 1][1] + 1 === $c) $out[count($out) - 1][1] = $c;
        else $out[] = [$c, $c];
    }
    return $out;
}
function prop(string $file, string $name): array {
    $cps = [];
    foreach (ranges_of($file, fn($f) => $f[1] === $name) as [$a, $b])
        for ($c = $a; $c <= $b; $c++) if (assigned($c)) $cps[] = $c;
    return merge($cps);
}
$letters = merge(array_keys(array_filter($cat, fn($g) => $g[0] === 'L')));
$numbers = merge(array_keys(array_filter($cat, fn($g) => $g[0] === 'N')));
$cased = prop("$ucd/DerivedCoreProperties.txt", 'Cased');
$ignorable = prop("$ucd/DerivedCoreProperties.txt", 'Case_Ignorable');
ksort($lower);

// ---- transliteration ----
function u(int ...$cps): string { return implode('', array_map('mb_chr_', $cps)); }
function mb_chr_(int $cp): string {
    if ($cp < 0x80) return chr($cp);
    if ($cp < 0x800) return chr(0xC0 | $cp >> 6) . chr(0x80 | $cp & 0x3F);
    if ($cp < 0x10000) return chr(0xE0 | $cp >> 12) . chr(0x80 | $cp >> 6 & 0x3F) . chr(0x80 | $cp & 0x3F);
    return chr(0xF0 | $cp >> 18) . chr(0x80 | $cp >> 12 & 0x3F) . chr(0x80 | $cp >> 6 & 0x3F) . chr(0x80 | $cp & 0x3F);
}
function pairs_from(string $keys, array $values): array {
    $keys = preg_split('//u', $keys, -1, PREG_SPLIT_NO_EMPTY);
    if (count($keys) !== count($values)) throw new Exception('row length: ' . implode('', $keys));
    return array_combine($keys, $values);
}

$pairs = [];
$add = function (array $rows) use (&$pairs) {
    foreach ($rows as $k => $v) if (!array_key_exists((string)$k, $pairs)) $pairs[(string)$k] = $v;
};
// Letters that do not decompose, or whose decomposition would lose a sound.
$add([
    'ä' => 'a', 'ö' => 'o', 'ü' => 'u', 'Ä' => 'A', 'Ö' => 'O', 'Ü' => 'U',
    'ß' => 'ss', 'ẞ' => 'SS', 'æ' => 'ae', 'Æ' => 'AE', 'œ' => 'oe', 'Œ' => 'OE', 'ø' => 'o', 'Ø' => 'O',
    'ł' => 'l', 'Ł' => 'L', 'þ' => 'th', 'Þ' => 'TH', 'ð' => 'd', 'Ð' => 'D', 'ı' => 'i', 'İ' => 'I',
    'Ǆ' => 'DZ', 'ǅ' => 'Dz', 'ǆ' => 'dz', 'Ǳ' => 'DZ', 'ǲ' => 'Dz', 'ǳ' => 'dz', 'Ǉ' => 'LJ', 'ǈ' => 'Lj',
    'ǉ' => 'lj', 'Ǌ' => 'NJ', 'ǋ' => 'Nj', 'ǌ' => 'nj', 'ə' => 'e', 'Ə' => 'E', 'đ' => 'd', 'Đ' => 'D',
    'ħ' => 'h', 'Ħ' => 'H', 'ŧ' => 't', 'Ŧ' => 'T', 'ŋ' => 'n', 'Ŋ' => 'N', 'ĸ' => 'k', 'ſ' => 's',
    'ƒ' => 'f', 'Ĳ' => 'IJ', 'ĳ' => 'ij', 'Ŀ' => 'L', 'ŀ' => 'l', 'ŉ' => "'n", 'ƀ' => 'b', 'Ɓ' => 'B',
    'ƈ' => 'c', 'Ƈ' => 'C', 'ɗ' => 'd', 'Ɗ' => 'D', 'ƙ' => 'k', 'Ƙ' => 'K', 'ƚ' => 'l', 'Ƚ' => 'L',
    'ɲ' => 'n', 'Ɲ' => 'N', 'ƥ' => 'p', 'Ƥ' => 'P', 'ƭ' => 't', 'Ƭ' => 'T', 'ƴ' => 'y', 'Ƴ' => 'Y',
    'ƶ' => 'z', 'Ƶ' => 'Z', 'ȥ' => 'z', 'Ȥ' => 'Z', 'ɓ' => 'b', 'ɖ' => 'd', 'ɠ' => 'g', 'Ɠ' => 'G',
    'ɨ' => 'i', 'Ɨ' => 'I', 'ʉ' => 'u', 'Ʉ' => 'U', 'ɇ' => 'e', 'Ɇ' => 'E', 'ɍ' => 'r', 'Ɍ' => 'R',
    'ɏ' => 'y', 'Ɏ' => 'Y', 'ǝ' => 'e', 'Ǝ' => 'E', 'ɛ' => 'e', 'Ɛ' => 'E', 'ɔ' => 'o', 'Ɔ' => 'O',
    'ʒ' => 'z', 'Ʒ' => 'Z', 'ǥ' => 'g', 'Ǥ' => 'G', 'ﬀ' => 'ff', 'ﬁ' => 'fi', 'ﬂ' => 'fl', 'ﬃ' => 'ffi',
    'ﬄ' => 'ffl', 'ﬅ' => 'st', 'ﬆ' => 'st',
]);
// Cyrillic: Russian, Ukrainian, Belarusian, Serbian, Macedonian, Bulgarian.
$add(pairs_from('АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯ',
    ['A', 'B', 'V', 'G', 'D', 'E', 'Yo', 'Z', 'Z', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'R', 'S', 'T', 'U', 'F',
     'H', 'C', 'Ch', 'Sh', 'Shh', 'Ie', 'Y', '', 'E', 'Yu', 'Ia']));
$add(pairs_from('абвгдеёжзийклмнопрстуфхцчшщъыьэюя',
    ['a', 'b', 'v', 'g', 'd', 'e', 'yo', 'z', 'z', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'r', 's', 't', 'u', 'f',
     'h', 'c', 'ch', 'sh', 'shh', 'ie', 'y', '', 'e', 'yu', 'ia']));
$add(pairs_from('ЄІЇҐєіїґЎўЂђЃѓЅѕЈјЉљЊњЋћЌќЏџ',
    ['Je', 'I', 'Yi', 'G', 'je', 'i', 'yi', 'g', 'U', 'u', 'Dj', 'dj', 'Gj', 'gj', 'Dz', 'dz', 'J', 'j', 'Lj', 'lj',
     'Nj', 'nj', 'C', 'c', 'Kj', 'kj', 'Dzh', 'dzh']));
// Greek, with the accented forms reduced to their base letters below.
$add(pairs_from('ΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩ',
    ['A', 'V', 'G', 'D', 'E', 'Z', 'I', 'Th', 'I', 'K', 'L', 'M', 'N', 'X', 'O', 'P', 'R', 'S', 'T', 'Y', 'F', 'Ch',
     'Ps', 'O']));
$add(pairs_from('αβγδεζηθικλμνξοπρσςτυφχψω',
    ['a', 'v', 'g', 'd', 'e', 'z', 'i', 'th', 'i', 'k', 'l', 'm', 'n', 'x', 'o', 'p', 'r', 's', 's', 't', 'y', 'f',
     'ch', 'ps', 'o']));
// Armenian.
$add(pairs_from('ԱԲԳԴԵԶԷԸԹԺԻԼԽԾԿՀՁՂՃՄՅՆՇՈՉՊՋՌՍՎՏՐՑՒՓՔՕՖ',
    ['A', 'B', 'G', 'D', 'E', 'Z', 'E', 'Y', 'T', 'Zh', 'I', 'L', 'Kh', 'Ts', 'K', 'H', 'Dz', 'Gh', 'Ch', 'M', 'Y',
     'N', 'Sh', 'O', 'Ch', 'P', 'J', 'R', 'S', 'V', 'T', 'R', 'Ts', 'W', 'P', 'K', 'O', 'F']));
$add(pairs_from('աբգդեզէըթժիլխծկհձղճմյնշոչպջռսվտրցւփքօֆ',
    ['a', 'b', 'g', 'd', 'e', 'z', 'e', 'y', 't', 'zh', 'i', 'l', 'kh', 'ts', 'k', 'h', 'dz', 'gh', 'ch', 'm', 'y',
     'n', 'sh', 'o', 'ch', 'p', 'j', 'r', 's', 'v', 't', 'r', 'ts', 'w', 'p', 'k', 'o', 'f']));
// Georgian.
$add(pairs_from('აბგდევზთიკლმნოპჟრსტუფქღყშჩცძწჭხჯჰ',
    ['a', 'b', 'g', 'd', 'e', 'v', 'z', 't', 'i', 'k', 'l', 'm', 'n', 'o', 'p', 'zh', 'r', 's', 't', 'u', 'p', 'k',
     'gh', 'q', 'sh', 'ch', 'ts', 'dz', 'ts', 'ch', 'kh', 'j', 'h']));
// Arabic letters.
$add(pairs_from('ابتثجحخدذرزسشصضطظعغفقكلمنهوي',
    ['a', 'b', 't', 'th', 'g', 'h', 'kh', 'd', 'th', 'r', 'z', 's', 'sh', 's', 'd', 't', 'th', 'aa', 'gh', 'f', 'k',
     'k', 'l', 'm', 'n', 'h', 'o', 'y']));
// Devanagari and Bengali consonants with their inherent vowel, and the vowels.
$add(pairs_from('कखगघङचछजझञटठडढणतथदधनपफबभमयरलवशषसह',
    ['Ka', 'Kha', 'Ga', 'Gha', 'Nga', 'Ca', 'Cha', 'Ja', 'Jha', 'Nya', 'Tta', 'Ttha', 'Dda', 'Ddha', 'Nna', 'Ta',
     'Tha', 'Da', 'Dha', 'Na', 'Pa', 'Pha', 'Ba', 'Bha', 'Ma', 'Ya', 'Ra', 'La', 'Va', 'Sha', 'Ssa', 'Sa', 'Ha']));
$add(pairs_from('अआइईउऊएऐओऔ', ['a', 'aa', 'i', 'ii', 'u', 'uu', 'e', 'ai', 'o', 'au']));
$add(['ক্ষ' => 'ksh', 'জ্ঞ' => 'gy', 'क्ष' => 'ksh', 'त्र' => 'tr', 'ज्ञ' => 'gy']);
$add(pairs_from('কখগঘঙচছজঝঞটঠডঢণতথদধনপফবভমযরলশষসহ',
    ['k', 'kh', 'g', 'gh', 'ng', 'ch', 'chh', 'j', 'jh', 'ng', 't', 'th', 'd', 'dh', 'n', 't', 'th', 'd', 'dh', 'n',
     'p', 'ph', 'b', 'bh', 'm', 'j', 'r', 'l', 'sh', 'sh', 's', 'h']));
$add(pairs_from('অআইঈউঊএঐওঔ', ['a', 'a', 'i', 'i', 'u', 'u', 'e', 'oi', 'o', 'ou']));
// Signs.
$add([
    '€' => 'EUR', '£' => 'PS', '¥' => 'YEN', '₹' => 'Rs', '₽' => 'RUB', '₩' => 'W', '₪' => 'NS', '¤' => '$?',
    '¢' => 'c', '₺' => 'TL', '₴' => 'UAH', '₫' => 'd', '฿' => 'B', '₦' => 'N', '₱' => 'P',
    '“' => '"', '”' => '"', '„' => '"', '‟' => '"', '‘' => "'", '’' => "'", '‚' => "'", '‛' => "'",
    '–' => '-', '—' => '-', '‒' => '-', '―' => '-', '‐' => '-', '‑' => '-', '…' => '...', '«' => '<<', '»' => '>>',
    '‹' => '<', '›' => '>', u(0xA0) => ' ', u(0x200B) => ' ', u(0x202F) => ' ', u(0x205F) => ' ', u(0x3000) => ' ',
]);
for ($c = 0x2000; $c <= 0x200A; $c++) $add([u($c) => ' ']);
// Digits: superscripts, subscripts and the decimal digits of the scripts above and a few more.
$add(pairs_from('⁰¹²³⁴⁵⁶⁷⁸⁹₀₁₂₃₄₅₆₇₈₉', array_merge(range(0, 9), range(0, 9))));
foreach ([0x0660, 0x06F0, 0x0966, 0x09E6, 0x0BE6, 0x1040, 0xFF10] as $zero)
    for ($d = 0; $d <= 9; $d++) $add([u($zero + $d) => (string)$d]);
// Three ASCII keys map to themselves.
$add(['$' => '$', 'i' => 'i', 'j' => 'j']);

// Every other Latin or Greek letter whose canonical decomposition leads to a letter of the table or of ASCII.
function base_of(int $cp): ?int {
    global $decomp;
    while (isset($decomp[$cp]) && $decomp[$cp][0] !== '<') $cp = hexdec(explode(' ', $decomp[$cp])[0]);
    return $cp;
}
foreach (array_keys($cat) as $cp) {
    $latin = ($cp >= 0xC0 && $cp <= 0x24F) || ($cp >= 0x1E00 && $cp <= 0x1EFF);
    $greek = ($cp >= 0x370 && $cp <= 0x3FF) || ($cp >= 0x1F00 && $cp <= 0x1FFF);
    if ((!$latin && !$greek) || $cat[$cp][0] !== 'L') continue;
    $base = base_of($cp);
    if ($base === $cp) continue;
    if ($base < 0x80 && preg_match("/^[A-Za-z]$/", chr($base))) $add([u($cp) => chr($base)]);
    elseif (isset($pairs[u($base)])) $add([u($cp) => $pairs[u($base)]]);
}

// ---- output ----
function cp_ranges(string $name, array $ranges): string {
    $s = "const Range $name" . "[] = {\n";
    foreach (array_chunk($ranges, 6) as $row)
        $s .= '    ' . implode(' ', array_map(fn($r) => sprintf('{0x%04X, 0x%04X},', $r[0], $r[1]), $row)) . "\n";
    return $s . "};\nconst std::size_t $name" . "Size = std::size($name);\n\n";
}
function cxx(string $bytes): string {
    $s = '"';
    foreach (str_split($bytes) as $b) {
        $o = ord($b);
        $s .= ($o >= 0x20 && $o < 0x7F && $b !== '"' && $b !== '\\' && $b !== '?') ? $b : sprintf('\\x%02X""', $o);
    }
    return $s . '"';
}
$out = "// Generated by scripts/generate-slug-tables.php from Debian's unicode-data (cut to Unicode 14.0); do not edit.\n";
$out .= "#include \"tunnel/commands/str/Tables.h\"\n\n#include <iterator>\n\nnamespace ravlin::str {\n\n";
$out .= cp_ranges('letterRanges', $letters) . cp_ranges('numberRanges', $numbers);
$out .= cp_ranges('casedRanges', $cased) . cp_ranges('caseIgnorableRanges', $ignorable);
$out .= "const LowerPair lowerPairs[] = {\n";
foreach (array_chunk($lower, 6, true) as $row) {
    $out .= '   ';
    foreach ($row as $u => $l) $out .= sprintf(' {0x%04X, 0x%04X},', $u, $l);
    $out .= "\n";
}
$out .= "};\nconst std::size_t lowerPairsSize = std::size(lowerPairs);\n\n";
$out .= "const Transliteration transliterations[] = {\n";
foreach ($pairs as $k => $v) $out .= '    {' . cxx((string)$k) . ', ' . cxx($v) . "},\n";
$out .= "};\nconst std::size_t transliterationsSize = std::size(transliterations);\n\n}  // namespace ravlin::str\n";
file_put_contents(__DIR__ . '/../tunnel/commands/str/Tables.cpp', $out);
fprintf(STDERR, "letters %d, numbers %d, cased %d, case-ignorable %d, lower %d, pairs %d\n", count($letters),
    count($numbers), count($cased), count($ignorable), count($lower), count($pairs));
