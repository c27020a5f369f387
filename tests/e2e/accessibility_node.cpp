/*
 * Walks a Node tree recursively and converts it to JSON and back; both conversions use the same
 * five keys, so a field added to one must be added to the other.
 */
#include "accessibility.hpp"

namespace e2e::a11y {

std::vector<std::string> Node::child_names() const {
    std::vector<std::string> names;
    for (const Node& child : children) {
        names.push_back(child.role == "separator" ? "-" : child.name);
    }
    return names;
}

void to_json(nlohmann::json& json, const Node& node) {
    json = {{"role", node.role},
            {"name", node.name},
            {"enabled", node.enabled},
            {"key_binding", node.key_binding},
            {"children", node.children}};
}

void from_json(const nlohmann::json& json, Node& node) {
    node.role = json.at("role").get<std::string>();
    node.name = json.at("name").get<std::string>();
    node.enabled = json.at("enabled").get<bool>();
    node.key_binding = json.at("key_binding").get<std::string>();
    // Converting the vector calls this function again for each child; at() throws on an absent
    // key.
    node.children = json.at("children").get<std::vector<Node>>();
}

// The result points into this tree, so it lasts only while the tree stays unchanged.
const Node* Node::find(const std::function<bool(const Node&)>& match) const {
    if (match(*this)) return this;
    for (const Node& child : children) {
        if (const Node* found = child.find(match)) return found;
    }
    return nullptr;
}

}  // namespace e2e::a11y
