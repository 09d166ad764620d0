#pragma once
// The walk over a loaded libyaml document that the readers of the project file share: every node, aliases
// expanded, counts against a budget and a depth bound (the file is outside input); what a scalar, a list and a
// mapping become is the builder's. A builder has a Node type and:
//   std::optional<Node> scalar(const QString& text, bool plain)  (plain: written without quotes or tag)
//   Node sequence();  void append(Node& list, Node item);
//   Node mapping();   bool insert(Node& map, Node key, Node value)  (false refuses the document)
#include <QString>

#include <yaml.h>

#include <optional>
#include <utility>

namespace plix {

template <class Builder>
struct YamlTreeWalk {
    using Node = typename Builder::Node;
    yaml_document_t* document;
    Builder& build;
    int budget;
    int maxDepth;

    std::optional<Node> convert(yaml_node_t* node, int depth) {
        if (!node || --budget < 0 || depth > maxDepth) return std::nullopt;
        switch (node->type) {
        case YAML_SCALAR_NODE:
            return build.scalar(QString::fromUtf8(reinterpret_cast<const char*>(node->data.scalar.value),
                                                  qsizetype(node->data.scalar.length)),
                                node->data.scalar.style == YAML_PLAIN_SCALAR_STYLE);
        case YAML_SEQUENCE_NODE: {
            Node list = build.sequence();
            for (yaml_node_item_t* item = node->data.sequence.items.start; item < node->data.sequence.items.top;
                 ++item) {
                auto value = convert(yaml_document_get_node(document, *item), depth + 1);
                if (!value) return std::nullopt;
                build.append(list, std::move(*value));
            }
            return list;
        }
        case YAML_MAPPING_NODE: {
            Node map = build.mapping();
            for (yaml_node_pair_t* pair = node->data.mapping.pairs.start; pair < node->data.mapping.pairs.top; ++pair) {
                auto key = convert(yaml_document_get_node(document, pair->key), depth + 1);
                auto value = convert(yaml_document_get_node(document, pair->value), depth + 1);
                if (!key || !value || !build.insert(map, std::move(*key), std::move(*value))) return std::nullopt;
            }
            return map;
        }
        default: return std::nullopt;
        }
    }
};

// The node as the builder makes it; none when the document breaks a bound or the builder refuses it.
template <class Builder>
std::optional<typename Builder::Node> convertYamlTree(yaml_document_t* document, yaml_node_t* root, Builder& build,
                                                      int nodeBudget, int maxDepth) {
    return YamlTreeWalk<Builder>{document, build, nodeBudget, maxDepth}.convert(root, 0);
}

}  // namespace plix
