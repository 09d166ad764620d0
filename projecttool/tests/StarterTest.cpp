// Rust and Go applications from a starter release on a loopback code host, built by Debian's real cargo and go
// with nothing fetched from the network: a path-dependency stub crate, and a file:// module proxy serving a fake
// framework module.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "projecttool/src/new/starter/Starter.h"
#include "projecttool/tests/LoopbackHost.h"
#include "projecttool/tests/RunQuandor.h"
#include "tests/support/TempHome.h"

namespace quandor::testing {
namespace {

using plix::testing::makeTempDir;
using plix::testing::readFile;

// Cuts each elapsed time down to a fixed mark so that output can be compared whole: "Application
// compiled  12.3s\n" becomes "Application compiled  <t>\n", and "ms" times match too. The two
// leading spaces and the line end are part of the pattern, so a time printed in another layout
// stays in the text and the comparison fails.
std::string without_times(const std::string& text) {
    static const std::regex time("  [0-9]+\\.[0-9]+m?s\n");
    return std::regex_replace(text, time, "  <t>\n");
}

// Returns the archive's bytes, ready to serve as a response body. Because of -C, member names
// start at `top`, as in "rust-0.3.1/Cargo.toml", and not at the temporary folder. Both arguments
// sit in single quotes in a shell command, so neither may contain one.
std::string tarball(const std::string& parent, const std::string& top) {
    std::string out = makeTempDir("tgz") + "/starter.tar.gz";
    std::string command = "tar -czf '" + out + "' -C '" + parent + "' '" + top + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("tar");
    return readFile(out);
}

// An archive with the entries exactly as named: a zip, or a gzip-compressed tar.
void write_archive(const std::string& path, bool zip, const std::vector<std::pair<std::string, std::string>>& files) {
    // libarchive wants this order: format and filter first, then the output file, then a header
    // followed by its data for each entry.
    archive* out = archive_write_new();
    if (zip) {
        archive_write_set_format_zip(out);
    } else {
        archive_write_set_format_pax_restricted(out);
        archive_write_add_filter_gzip(out);
    }
    archive_write_open_filename(out, path.c_str());
    for (const auto& [name, contents] : files) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // The size has to be known before the header is written, because the header carries it and
        // the data written after it is held to that length.
        archive_entry_set_size(entry, static_cast<la_int64_t>(contents.size()));
        archive_write_header(out, entry);
        archive_write_data(out, contents.data(), contents.size());
        archive_entry_free(entry);
    }
    // Closing writes the end of the archive, which for a zip is the directory of its entries. The
    // file can be read back only after this.
    archive_write_close(out);
    archive_write_free(out);
}

// A Go module zip as the module proxy protocol wants it: every entry below "module@version/".
void write_module_zip(const std::string& path, const std::string& prefix,
                      std::vector<std::pair<std::string, std::string>> files) {
    for (auto& file : files) file.first = prefix + "/" + file.first;
    write_archive(path, true, files);
}

// A tarball no honest tar would write.
std::string hostile_tarball(const std::vector<std::pair<std::string, std::string>>& files) {
    // Goes through libarchive and not through tarball(), so names with ".." reach the archive as
    // given.
    std::string path = makeTempDir("hostile") + "/x.tar.gz";
    write_archive(path, false, files);
    return readFile(path);
}

// A fake framework module at v0.3.1 and v0.3.4 in a file:// proxy.
std::string go_proxy() {
    std::string proxy = makeTempDir("goproxy");
    std::string at = proxy + "/quandor.dev/framework/@v";
    std::filesystem::create_directories(at);
    // Go resolves a query such as v0.3 against this list. With both versions in it, the answer is
    // v0.3.4.
    write_file(at + "/list", "v0.3.1\nv0.3.4\n");
    for (const char* version : {"v0.3.1", "v0.3.4"}) {
        // One string fills both the .mod file and the go.mod inside the zip, so the two can't
        // drift apart.
        std::string mod = "module quandor.dev/framework\n\ngo 1.19\n";
        write_file(at + "/" + version + ".info",
                   std::string("{\"Version\":\"") + version + "\",\"Time\":\"2026-01-01T00:00:00Z\"}");
        write_file(at + "/" + version + ".mod", mod);
        write_module_zip(at + "/" + version + ".zip", std::string("quandor.dev/framework@") + version,
                         {{"go.mod", mod},
                          {"framework.go", std::string("package framework\n\nfunc Version() string { return \"") +
                                               version + "\" }\n"}});
    }
    return proxy;
}

// CodeHost replaces STUB with the stub crate's path. The quoted "starter" occurs once, which lets
// the Rust test build its expected manifest with a simple replacement. The [lib] name must survive
// the renaming, since src/main.rs calls app::run().
const char* kRustManifest = R"(# The Quandor Rust starter.
[package]
name = "starter"   # set by `quandor new`
version = "0.1.0"
edition = "2021"

[lib]
name = "app"
path = "src/lib.rs"

[dependencies]
# The framework, as a local stub.
quandor-rust = { path = "STUB" }
)";

// The starter repositories of both languages on one loopback host.
struct CodeHost {
    LoopbackHost host;
    std::string stub;

    // The stub comes first because the Rust manifest needs its path. Both starter trees are then
    // written to disk, and the loop at the end packs them and registers the answers.
    CodeHost() {
        std::string tree = makeTempDir("starters");
        // The stub crate lies outside the starter tree, so it isn't part of the tarball and the
        // unpacked application reaches it through the path in its manifest.
        stub = makeTempDir("stub") + "/quandor-rust";
        write_file(stub + "/Cargo.toml",
                   "[package]\nname = \"quandor-rust\"\nversion = \"0.3.1\"\nedition = \"2021\"\n");
        write_file(stub + "/src/lib.rs", "pub fn version() -> &'static str { \"0.3.1\" }\n");

        std::string rust = tree + "/rust-0.3.1";
        write_file(rust + "/Cargo.toml", std::regex_replace(kRustManifest, std::regex("STUB"), stub));
        write_file(rust + "/src/lib.rs", "pub fn run() -> String { quandor_rust::version().to_string() }\n");
        write_file(rust + "/src/main.rs", "fn main() { println!(\"{}\", app::run()); }\n");
        // Windows line ends, an empty APP_KEY and no final newline are there on purpose: the Rust
        // test expects "\n" throughout, the key filled in on its own line and a newline at the
        // end.
        write_file(rust + "/.env.example", "APP_NAME=Starter\r\nAPP_ENV=local\r\nAPP_KEY=\r\nAPP_DEBUG=true");
        write_file(rust + "/package.json", "{}\n");

        std::string go = tree + "/go-0.3.1";
        // Requires the older of the two proxy versions, so that the Go test can see the
        // requirement move to v0.3.4.
        write_file(go + "/go.mod", "module example.com/starter\n\ngo 1.19\n\nrequire quandor.dev/framework v0.3.1\n");
        write_file(go + "/main.go",
                   "package main\n\nimport (\n\t\"fmt\"\n\n\t\"quandor.dev/framework\"\n)\n\n"
                   "func main() { fmt.Println(framework.Version()) }\n");
        write_file(go + "/.env.example", "APP_NAME=Starter\nAPP_KEY=base64:old\n");

        for (const char* language : {"rust", "go"}) {
            std::string repo = std::string("/quandor/") + language;
            // The latest release is announced by a redirect whose target ends in the tag, here
            // v0.3.1. There is no body to parse.
            host.answer(repo + "/releases/latest", {302, host.base() + repo + "/releases/tag/v0.3.1", ""});
            // The tag keeps its "v" in the URL, while the archive's top folder goes without it:
            // v0.3.1.tar.gz holds rust-0.3.1/.
            host.answer(repo + "/archive/refs/tags/v0.3.1.tar.gz",
                        {200, "", tarball(tree, std::string(language) + "-0.3.1")});
        }
    }
};

// Built on the first call and shared by the tests of this process. A test that adds answers should
// use its own path prefix, as the failure test does, or it would change what the real builds
// download.
CodeHost& code_host() {
    static CodeHost host;
    return host;
}

// A run of `new` in a fresh folder with Debian's cargo and go, a recording npm, and private tool homes.
struct StarterRun {
    std::string root = makeTempDir("app");
    std::string bin = makeTempDir("npmbin");
    RunOutput run;

    // The constructor does the whole run, so a finished object holds the exit status, the output
    // and the folder to inspect. Entries in `extra` replace the defaults below.
    StarterRun(const std::vector<std::string>& args, std::map<std::string, std::string> extra = {}) {
        // The fake npm answers a --version probe without logging it. Any other call appends one
        // line with its working directory and arguments, so the log shows real work only.
        write_file(bin + "/npm",
                   "#!/bin/sh\n[ \"$1\" = --version ] && exit 0\n"
                   "printf '%s %s\\n' \"$PWD\" \"$*\" >> \"$NPM_LOG\"\n",
                   true);
        std::string tools = makeTempDir("toolhome");
        // The fake npm precedes the system folders in PATH. Its log lies beside the run's folder,
        // not in it: /tmp/app1 logs to /tmp/app1.npm. Fresh cargo and go homes keep earlier
        // downloads and builds out of the result. The checksum database is off because it can't
        // know the fake module, and -mod=mod lets go update go.mod while building.
        std::map<std::string, std::string> env{
            {"PATH", bin + ":/usr/bin:/bin"},
            {"NPM_LOG", root + "/../" + std::filesystem::path(root).filename().string() + ".npm"},
            {"QUANDOR_CLI_REPOSITORIES", code_host().host.base() + "//"},
            {"CARGO_HOME", tools + "/cargo"},
            {"CARGO_NET_OFFLINE", "true"},
            {"CARGO_TARGET_DIR", ""},
            {"GOPATH", tools + "/gopath"},
            {"GOMODCACHE", tools + "/gomodcache"},
            {"GOCACHE", tools + "/gocache"},
            {"GOPROXY", "file://" + go_proxy()},
            {"GOSUMDB", "off"},
            {"GONOSUMDB", "*"},
            {"GOFLAGS", "-mod=mod"},
        };
        // Without this variable cargo builds into the application's own target folder, which is
        // where the Rust test looks for the binary.
        env.erase("CARGO_TARGET_DIR");
        // Runs last so that a test's value wins; the failure cases use it to point the command at
        // another repository base.
        for (auto& [key, value] : extra) env[key] = value;
        std::vector<std::string> all{"new"};
        all.insert(all.end(), args.begin(), args.end());
        run = run_quandor(all, {.cwd = root, .env = env});
    }
    // Gives an empty string when npm was never called, so a test can compare with "" to show that
    // a run stopped before that step. The path must stay the same as NPM_LOG above.
    std::string npm_log() const {
        std::string path = root + "/../" + std::filesystem::path(root).filename().string() + ".npm";
        return std::filesystem::exists(path) ? readFile(path) : "";
    }
};

// Each real build runs once per test binary.
const StarterRun& rust_run() {
    static StarterRun run({"my-blog", "--rust"});
    return run;
}
const StarterRun& go_run() {
    static StarterRun run({"shop", "--go"});
    return run;
}

// The complete expected standard error of a successful run, after without_times(). As it is
// compared whole, one extra warning or progress line fails the test.
std::string summary(const std::string& name, const std::string& docs) {
    return "Starter app downloaded  <t>\n"
           "npm dependencies installed  <t>\n"
           "Application compiled  <t>\n"
           "Application ready\n\n"
           "You can start your local development using:\n\n"
           "1. cd " +
           name +
           "\n2. quandor migrate\n3. quandor dev\n\n"
           "New to Quandor? Check out the documentation:\n"
           "https://quandor.dev/" +
           docs +
           "/docs\n\n"
           "Build something amazing!\n";
}

TEST(QuandorStarter, RustStarterIsRenamedKeyedAndCompiledByCargo) {
    const StarterRun& r = rust_run();
    // Stops here on failure, with the run's own error text, since the checks below read files that
    // a failed run doesn't leave.
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(without_times(r.run.err), summary("my-blog", "rust"));
    std::string app = r.root + "/my-blog";
    // Only the package name changed; comments and layout stay.
    EXPECT_EQ(readFile(app + "/Cargo.toml"),
              std::regex_replace(std::regex_replace(kRustManifest, std::regex("STUB"), code_host().stub),
                                 std::regex("\"starter\""), "\"my-blog\""));
    // The manifest names no binary, so cargo calls it after the package. The file name therefore
    // shows that the renaming happened before the build.
    EXPECT_TRUE(std::filesystem::exists(app + "/target/debug/my-blog"));
    // The whole log is compared: npm ran once, inside the new application.
    EXPECT_EQ(r.npm_log(), app + " install --no-audit --no-fund --loglevel=error\n");

    std::string env = readFile(app + "/.env");
    std::smatch key;
    // 43 base64 characters and one "=" are the encoding of 32 bytes: 256 bits need 43 groups of
    // six, and the padding fills up to 44 characters.
    ASSERT_TRUE(std::regex_match(env, key,
                                 std::regex("APP_NAME=Starter\nAPP_ENV=local\n(APP_KEY=base64:[A-Za-z0-9+/]{43}=)"
                                            "\nAPP_DEBUG=true\n")))
        << env;
    // 8 characters of "APP_KEY=", 7 of "base64:" and 44 of encoded key make 59.
    EXPECT_EQ(key[1].length(), 59);
    // The first and the last occurrence are the same one, so the key was written once.
    EXPECT_EQ(env.find(key[1].str()), env.rfind(key[1].str()));
}

TEST(QuandorStarter, GoStarterGetsTheNewestFrameworkOfItsSeriesAndCompiles) {
    const StarterRun& r = go_run();
    ASSERT_EQ(r.run.status, 0) << r.run.err;
    EXPECT_EQ(without_times(r.run.err), summary("shop", "go"));
    std::string app = r.root + "/shop";
    // `go get quandor.dev/framework@v0.3` moved the requirement to the newest v0.3 release.
    EXPECT_NE(readFile(app + "/go.mod").find("quandor.dev/framework v0.3.4"), std::string::npos)
        << readFile(app + "/go.mod");
    EXPECT_TRUE(std::filesystem::exists(app + "/app"));
    // The "APP_KEY=" line carried a value, so the key line is appended.
    EXPECT_TRUE(
        std::regex_match(readFile(app + "/.env"),
                         std::regex("APP_NAME=Starter\nAPP_KEY=base64:old\nAPP_KEY=base64:[A-Za-z0-9+/]{43}=\n")));
}

// Each repository base below breaks at a different step, and every run must exit with 1 and leave
// no application folder. The bases have their own prefixes on the shared host, so the answers for
// the successful runs stay as they were.
TEST(QuandorStarter, FailuresLeaveNoDirectory) {
    CodeHost& ch = code_host();
    std::string base = ch.host.base();
    // The redirect leads to the repository page and not to a tag, which has to be read as "no
    // stable release".
    ch.host.answer("/untagged/quandor/rust/releases/latest", {302, base + "/quandor/rust", ""});
    // Names a tag for which no archive is registered, so the lookup succeeds and the download gets
    // the 404.
    ch.host.answer("/missing/quandor/go/releases/latest", {302, base + "/missing/quandor/go/releases/tag/v9.9.9", ""});
    ch.host.answer("/plain/quandor/rust/releases/latest", {302, base + "/plain/quandor/rust/releases/tag/v1.0.0", ""});
    // Downloads and unpacks well, but its manifest has no quandor-rust dependency.
    std::string plain = makeTempDir("plainrust");
    write_file(plain + "/rust-1.0.0/Cargo.toml", "[package]\nname = \"x\"\nversion = \"1.0.0\"\n");
    ch.host.answer("/plain/quandor/rust/archive/refs/tags/v1.0.0.tar.gz", {200, "", tarball(plain, "rust-1.0.0")});

    // Members that climb out of the directory: tar refuses them, and the run removes what it unpacked.
    std::string escape = makeTempDir("escape");
    ch.host.answer("/hostile/quandor/go/releases/latest", {302, base + "/hostile/quandor/go/releases/tag/v1.0.0", ""});
    // substr(1) drops the leading slash of the temporary path, so /tmp/escape1 gives the name
    // "go-1.0.0/../../../tmp/escape1/abs.txt". An ordinary go.mod entry comes before the two
    // climbing ones.
    ch.host.answer("/hostile/quandor/go/archive/refs/tags/v1.0.0.tar.gz",
                   {200, "",
                    hostile_tarball({{"go-1.0.0/go.mod", "module x\n"},
                                     {"go-1.0.0/../../escaped.txt", "out\n"},
                                     {"go-1.0.0/../../../" + escape.substr(1) + "/abs.txt", "out\n"}})});

    struct Case {
        std::string base;
        std::string language;
        std::string err;
    };
    const std::vector<Case> cases{
        {"/untagged", "--rust", "`" + base + "/untagged/quandor/rust` has no stable release yet\n"},
        {"/missing", "--go",
         "couldn't download `" + base +
             "/missing/quandor/go/archive/refs/tags/v9.9.9.tar.gz`\n"
             "curl: (22) The requested URL returned error: 404\n"},
        {"/plain", "--rust", "the starter app isn't a Quandor Rust application\n"},
        {"/nowhere", "--go", "couldn't find `" + base + "/nowhere/quandor/go` (HTTP 404)\n"},
    };
    {
        // Kept out of the table because tar's own words follow the first line: the beginning and
        // one phrase are matched, not the whole text.
        StarterRun r({"app", "--go"}, {{"QUANDOR_CLI_REPOSITORIES", base + "/hostile"}});
        EXPECT_EQ(r.run.status, 1);
        EXPECT_TRUE(r.run.err.starts_with("couldn't extract `" + base +
                                          "/hostile/quandor/go/archive/refs/tags/v1.0.0.tar.gz`\n"))
            << r.run.err;
        EXPECT_NE(r.run.err.find("Member name contains '..'"), std::string::npos) << r.run.err;
        EXPECT_FALSE(std::filesystem::exists(r.root + "/app"));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(r.root).parent_path() / "escaped.txt"));
        EXPECT_TRUE(std::filesystem::is_empty(escape));
    }
    for (const Case& c : cases) {
        StarterRun r({"app", c.language}, {{"QUANDOR_CLI_REPOSITORIES", base + c.base}});
        EXPECT_EQ(r.run.status, 1);
        EXPECT_EQ(r.run.err, c.err);
        EXPECT_FALSE(std::filesystem::exists(r.root + "/app")) << c.base;
        // An empty log shows that each of these failures comes before npm is started.
        EXPECT_EQ(r.npm_log(), "");
    }
}

// The query keeps a release within its compatible series: a v0 version keeps its minor number
// (v0.3.1 gives v0.3), while from v1 on the major number is enough (v1.2.0 gives v1). A bare v0
// names no series and gives nothing. The module path must match as a whole word, so framework/sub
// doesn't count, and neither does a line that is commented out.
TEST(QuandorStarter, GoVersionQueries) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"require quandor.dev/framework v0.3.1\n", "v0.3"},
        {"module x\n\nrequire (\n\tgolang.org/x/text v0.14.0\n\tquandor.dev/framework v1.2.0 // indirect\n)\n", "v1"},
        {"require require quandor.dev/framework v2\n", "v2"},
        {"require quandor.dev/framework v0\n", std::nullopt},
        {"require quandor.dev/framework/sub v0.3.1\n", std::nullopt},
        {"// quandor.dev/framework v0.3.1\nrequire quandor.dev/framework v0.5\n", "v0.5"},
        {"module quandor.dev/framework\n", std::nullopt},
    };
    for (const auto& [go_mod, query] : cases) EXPECT_EQ(newapp::starter::go_version_query(go_mod), query) << go_mod;
}

// Only the first empty APP_KEY line takes the key; a second one stays empty. A line that already
// has a value is kept and the key goes at the end. Line ends become "\n" and a missing last one is
// added, which is why an empty example gives a blank line before the key.
TEST(QuandorStarter, EnvFromExample) {
    const std::string key = "APP_KEY=base64:K";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"A=1\nB=2\nAPP_KEY=\nAPP_KEY=\n", "A=1\nB=2\nAPP_KEY=base64:K\nAPP_KEY=\n"},
        {"A=1\r\nAPP_KEY=\r\nB=2", "A=1\nAPP_KEY=base64:K\nB=2\n"},
        {"A=1\nAPP_KEY=set\n", "A=1\nAPP_KEY=set\nAPP_KEY=base64:K\n"},
        {"", "\nAPP_KEY=base64:K\n"},
        {"A=1", "A=1\nAPP_KEY=base64:K\n"},
    };
    for (const auto& [example, env] : cases) EXPECT_EQ(newapp::starter::env_with_key(example, key), env) << example;
}

// The edit replaces just the value, writing it in double quotes even where the old one had single
// quotes, and leaves the name under [lib] alone.
TEST(QuandorStarter, PackageNameEditKeepsTheRest) {
    using newapp::starter::set_package_name;
    EXPECT_EQ(*set_package_name("[package]\nname='old' # keep\n\n[lib]\nname = \"app\"\n", "blog"),
              "[package]\nname=\"blog\" # keep\n\n[lib]\nname = \"app\"\n");
    // A package without a name gets one right after its header.
    EXPECT_EQ(*set_package_name("# c\n[package] # the package\nversion = \"1\"\n", "blog"),
              "# c\n[package] # the package\nname = \"blog\"\nversion = \"1\"\n");
    // Text that isn't TOML reports a parse error. The next case parses, but `package` is a number
    // there, so it gets the message about the missing table instead.
    auto broken = set_package_name("[package\n", "blog");
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().is(ErrorKind::Toml));
    EXPECT_EQ(set_package_name("package = 3\n", "blog").error().render(),
              "the starter app's `Cargo.toml` has no `[package]` table");
}

}  // namespace
}  // namespace quandor::testing
