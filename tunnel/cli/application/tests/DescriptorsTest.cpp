// The JSON, XML, Markdown and reStructuredText descriptors' pieces; whole documents of the tunnel client are golden
// files of the terminal tests.
#include "tunnel/cli/application/Descriptors.h"

#include <gtest/gtest.h>

using namespace ravlin;
using namespace ravlin::cli;

namespace {

// Encodes one record to a string. The expected texts below rely on compact output, on keys in the
// order they were added and on "/" written as "\/".
std::string json(const Values& record) {
    std::string out;
    jsonEncodeTo(out, Value(record), false);
    return out;
}

// Behaves more like a real writer than a plain recorder does: tags go through a formatter, and
// decoration is a state that can change between writes. It starts decorated so that the last test
// can see whether describe() turns decoration off and on again.
class collected : public Writer {
public:
    std::string text;
    bool decorated = true;
    console::Formatter formatter = console::NewFormatter(false, console::ColorMode::Ansi4, false);
    console::Formatter& Formatter() override { return formatter; }
    bool IsDecorated() const override { return decorated; }
    void SetDecorated(bool d) override { decorated = d; }
    void SetVerbosity(int) override {}
    int Verbosity() const override { return console::VerbosityNormal; }
    // Raw text is kept byte for byte. Other text is formatted under the decoration in force at
    // this moment, so a change made by SetDecorated() affects later writes only. If formatting
    // fails, the text is kept unformatted rather than lost.
    WriteResult Write(std::string_view t, bool, int options) override {
        if (options == console::OutputRaw) {
            text += t;
        } else {
            auto f = formatter.format(t, decorated);
            text += f ? *f : std::string(t);
        }
        return {};
    }
    WriteResult Writeln(std::string_view t, int o) override { return Write(std::string(t) + "\n", false, o); }
};

}  // namespace

TEST(JsonDescriptor, RecordsOfArgumentsOptionsAndNegations) {
    // The line break and the indentation after it become one space, so "a\n  b/c" is reported as
    // "a b/c" with the slash escaped.
    auto described = *NewInputArgument("domain", InputArgument::OPTIONAL, "a\n  b/c");
    EXPECT_EQ(json(jsonArgumentData(*described)),
              R"({"name":"domain","is_required":false,"is_array":false,"description":"a b\/c","default":null})");
    auto ansi = *NewInputOption("ansi", "", InputOption::VALUE_NEGATABLE, "Force ANSI");
    // The second argument asks for the record of the negated form. Its name and description are
    // generated from the option's name, so "Force ANSI" does not appear in it.
    EXPECT_EQ(json(jsonOptionData(*ansi, true)),
              R"({"name":"--no-ansi","shortcut":"","accept_value":false,"is_value_required":false,)"
              R"("is_multiple":false,"description":"Negate the \"--ansi\" option","default":null})");
    auto off = *NewInputOption("off", "", InputOption::VALUE_NEGATABLE, "", Value(false));
    // The negated form reports the opposite default: --off defaults to false, so --no-off defaults
    // to true. Without any default, as for ansi above, it stays null.
    EXPECT_NE(json(jsonOptionData(*off, true)).find(R"("default":true)"), std::string::npos);
    auto many =
        *NewInputOption("add", "", InputOption::VALUE_REQUIRED | InputOption::VALUE_IS_ARRAY, "", Value(ValueList{}));
    // An empty list must encode as [], not as null or an empty object.
    EXPECT_NE(json(jsonOptionData(*many, false)).find(R"("is_multiple":true,"description":"","default":[])"),
              std::string::npos);
    auto verbose = *NewInputOption("verbose", "v|vv|vvv", InputOption::VALUE_NONE, "");
    // Each alternative gets a dash of its own, so "v|vv|vvv" becomes "-v|-vv|-vvv".
    EXPECT_NE(json(jsonOptionData(*verbose, false)).find(R"("shortcut":"-v|-vv|-vvv")"), std::string::npos);

    auto definition = *NewInputDefinition({}, {ansi});
    // Without arguments the encoder writes an empty list, while options form an object keyed by
    // name. The expected prefix has 28 characters and ends just inside the first key.
    EXPECT_EQ(json(jsonDefinitionData(*definition)).substr(0, 28), R"({"arguments":[],"options":{")");
    // One negatable option gives two entries, the second under the key "no-ansi".
    EXPECT_NE(json(jsonDefinitionData(*definition)).find(R"(},"no-ansi":{"name":"--no-ansi")"), std::string::npos);
}

TEST(XmlDescriptor, SerialisesWithTheFixedIndentation) {
    auto root = xmlElement("symfony");
    root->attr("name", "A");
    auto commands = xmlElement("commands");
    // The node is shared, not copied. It is attached while still empty, and the command appended
    // to it further down still shows up in the dump.
    root->append(commands);
    auto command = xmlElement("command");
    // attr() returns the element, so calls can be chained; the attributes are printed in the order
    // they were set.
    command->attr("id", "x").attr("name", "x").attr("hidden", "0");
    auto usages = xmlElement("usages");
    usages->append(xmlElementWithValue("usage", "x"));
    command->append(usages);
    for (const char* name : {"description", "help"}) {
        auto e = xmlElement(name);
        e->append(xmlText("Does x"));
        command->append(e);
    }
    // An empty definition still yields an arguments and an options element, which the dump prints
    // as self-closed tags.
    for (auto& node : definitionNodes(InputDefinition())) command->append(node);
    commands->append(command);
    auto namespaces = xmlElement("namespaces");
    auto global = xmlElement("namespace");
    global->attr("id", "_global");
    auto listed = xmlElement("command");
    listed->append(xmlText("x"));
    global->append(listed);
    namespaces->append(global);
    root->append(namespaces);
    // Each level indents by two spaces. An element that holds only text stays on one line, because
    // added line breaks would become part of its text.
    EXPECT_EQ(dumpXML(*root),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<symfony name=\"A\">\n"
              "  <commands>\n"
              "    <command id=\"x\" name=\"x\" hidden=\"0\">\n"
              "      <usages>\n"
              "        <usage>x</usage>\n"
              "      </usages>\n"
              "      <description>Does x</description>\n"
              "      <help>Does x</help>\n"
              "      <arguments/>\n"
              "      <options/>\n"
              "    </command>\n"
              "  </commands>\n"
              "  <namespaces>\n"
              "    <namespace id=\"_global\">\n"
              "      <command>x</command>\n"
              "    </namespace>\n"
              "  </namespaces>\n"
              "</symfony>\n");
}

TEST(XmlDescriptor, OptionsDefaultsAndEscapes) {
    // Dumps one node by itself, so the checks need no document or XML declaration around it.
    auto dump = [](const std::shared_ptr<xmlNode>& node) {
        std::string out;
        xmlDumpNode(out, *node, 0, true, true);
        return out;
    };
    auto verbose = *NewInputOption("verbose", "v|vv|vvv", InputOption::VALUE_NONE, "More <b>output</b>");
    std::string v = dump(optionNodes(*verbose)[0]);
    // The shortcut attribute carries only the first alternative, and shortcuts carries them all,
    // each with its dash.
    EXPECT_NE(v.find(R"(shortcut="-v" shortcuts="-v|-vv|-vvv")"), std::string::npos);
    EXPECT_NE(v.find("<description>More &lt;b&gt;output&lt;/b&gt;</description>"), std::string::npos);
    EXPECT_EQ(v.find("defaults"), std::string::npos);  // a flag has no defaults

    auto server = *NewInputOption("server", "", InputOption::VALUE_OPTIONAL, "");
    std::string s = dump(optionNodes(*server)[0]);
    EXPECT_NE(s.find(R"(shortcut="" accept_value="1")"), std::string::npos);
    // Without a shortcut the first attribute stays, with an empty value, while the list of
    // alternatives is left out entirely.
    EXPECT_EQ(s.find("shortcuts"), std::string::npos);
    // An option that accepts a value but has no default gets an empty defaults element. This
    // differs from the flag above, which has no such element at all.
    EXPECT_NE(s.find("<defaults/>"), std::string::npos);
    auto yes = *NewInputOption("yes", "", InputOption::VALUE_OPTIONAL, "", Value(true));
    // A boolean default is written as the word true.
    EXPECT_NE(dump(optionNodes(*yes)[0]).find("<default>true</default>"), std::string::npos);
    auto negatable = *NewInputOption("ansi", "", InputOption::VALUE_NEGATABLE, "");
    auto pair = optionNodes(*negatable);
    // The negatable option becomes two nodes, and the size is asserted because pair[1] is read
    // next.
    ASSERT_EQ(pair.size(), 2u);
    EXPECT_NE(dump(pair[1]).find("Negate the \"--ansi\" option"), std::string::npos);

    // In an attribute, line breaks and tabs must be character references, because an XML parser
    // turns raw ones into spaces.
    EXPECT_EQ(xmlEscapeAttr("a\"b\n\t<&"), "a&quot;b&#10;&#9;&lt;&amp;");
    // In element text, quotes and line feeds can stand as they are. A carriage return cannot,
    // since a parser would turn it into a line feed.
    EXPECT_EQ(xmlEscapeText("a\"b\n\r"), "a\"b\n&#13;");
    EXPECT_EQ(xmlDefaults(Value(TextList{"a", "b"})), (std::vector<std::string>{"a", "b"}));
    // The string "0" counts as no default, just as PHP treats it as false.
    EXPECT_TRUE(xmlDefaults(Value("0")).empty());
}

TEST(DocumentDescriptors, MarkdownAndRestructuredTextPieces) {
    auto app = New("App", "1.0");
    collected md;
    markdownDescriptor markdown{*app, md};
    auto domain = *NewInputArgument("domain", InputArgument::OPTIONAL, "");
    ASSERT_FALSE(markdown.describeInputArgument(*domain));
    // The descriptor ends without a newline, and a missing default is printed as NULL.
    EXPECT_EQ(md.text, "#### `domain`\n\n* Is required: no\n* Is array: no\n* Default: `NULL`");
    // The writer keeps appending, so the text is emptied before each new element is described.
    md.text.clear();
    auto add = *NewInputOption("add", "", InputOption::VALUE_REQUIRED | InputOption::VALUE_IS_ARRAY, "",
                               Value(ValueList{Value("a"), Value("b")}));
    ASSERT_FALSE(markdown.describeInputOption(*add));
    // This is the layout of PHP's var_export with its line breaks removed, which is why two spaces
    // stand before each index and none before the closing bracket.
    EXPECT_NE(md.text.find("* Default: `array (  0 => 'a',  1 => 'b',)`"), std::string::npos) << md.text;
    md.text.clear();
    auto verbose = *NewInputOption("verbose", "v|vv|vvv", InputOption::VALUE_NONE, "");
    ASSERT_FALSE(markdown.describeInputOption(*verbose));
    // The heading lists the long name first and then each shortcut with its own dash. The 32
    // characters compared end with the bullet of the first list entry.
    EXPECT_EQ(md.text.substr(0, 32), "#### `--verbose|-v|-vv|-vvv`\n\n* ");
    EXPECT_NE(md.text.find("* Default: `false`"), std::string::npos);

    collected rs;
    rstDescriptor rst{*app, rs, {}};
    ASSERT_FALSE(rst.describeInputArgument(*domain));
    // The underline must be at least as long as the title in reStructuredText: "domain" has 6
    // characters and gets 6 quotes.
    EXPECT_EQ(rs.text, "domain\n\"\"\"\"\"\"\n\n- **Is required**: no\n- **Is array**: no\n- **Default**: ``NULL``");
    rs.text.clear();
    auto env = *NewInputOption("env", "", InputOption::VALUE_OPTIONAL, "The environment");
    ASSERT_FALSE(rst.describeInputOption(*env));
    // The dashes are escaped, and the underline counts the backslashes too: "\-\-env" has 7
    // characters and gets 7 quotes. The 24 characters compared are 7, a newline, 7, two newlines
    // and the first 7 of the description.
    EXPECT_EQ(rs.text.substr(0, 24), "\\-\\-env\n\"\"\"\"\"\"\"\n\nThe env");
    rs.text.clear();
    auto definition = *NewInputDefinition({}, {*NewInputOption("help", "h", InputOption::VALUE_NONE, ""),
                                               *NewInputOption("ansi", "", InputOption::VALUE_NEGATABLE, "")});
    ASSERT_FALSE(rst.describeInputDefinition(*definition));
    EXPECT_EQ(rs.text, "");  // only global options: no heading

    // Markdown and reStructuredText are written undecorated, and the writer is decorated again afterwards.
    collected decorated;
    descriptorOptions options;
    options.format = "md";
    // The result owns the command, so it has to stay in scope while describe() works with the raw
    // pointer taken from it below.
    auto help = app->get("help");
    ASSERT_TRUE(help);
    ASSERT_FALSE(describe(*app, decorated, help->get(), options));
    EXPECT_TRUE(decorated.decorated);
    // No escape codes, although the writer came in decorated. The next check makes sure that the
    // tags were resolved and not just left in the text.
    EXPECT_EQ(decorated.text.find('\x1b'), std::string::npos);
    EXPECT_EQ(decorated.text.find("<info>"), std::string::npos);
    EXPECT_NE(decorated.text.back(), '\n');

    options.format = "JSON";
    // A null command asks for the whole application. The format is still checked, and the failure
    // is returned to the caller.
    auto unsupported = describe(*app, decorated, nullptr, options);
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->Message, "Unsupported format \"JSON\".");
}
