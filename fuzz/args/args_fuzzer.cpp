// libFuzzer target for the arguments of a call as a page sends them: JSON
// text with byte placeholders and the byte buffers beside it, decoded as the
// bridge decodes them, then checked against the declaration of every command
// of every built-in module. A check that admits the arguments promises the
// handler that every declared argument reads as its type; a check that
// refuses them must say which command. Either broken promise aborts. See
// README.md.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/wire.hpp"
#include "orrery/command.hpp"
#include "orrery/module.hpp"

namespace {

using namespace orrery;

[[noreturn]] void fail(std::string_view command, std::string_view what) {
    std::fprintf(stderr, "command %.*s: %.*s\n", static_cast<int>(command.size()), command.data(),
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

// Whether `read` is the number the page sent: exactly, when it sent a JSON
// integer (which may be larger than a double holds).
bool same_number(const nlohmann::json& sent, double read) {
    if (sent.is_number_unsigned()) {
        const auto exact = sent.get<std::uint64_t>();
        return read >= 0 && read < 18446744073709551616.0 &&
               static_cast<std::uint64_t>(read) == exact;
    }
    if (sent.is_number_integer()) {
        const auto exact = sent.get<std::int64_t>();
        return read >= -9223372036854775808.0 && read < 9223372036854775808.0 &&
               static_cast<std::int64_t>(read) == exact;
    }
    return sent.get<double>() == read;
}

// Reads argument `spec` the way a handler does; throws when it cannot.
void read(const Args& args, const ArgSpec& spec) {
    switch (spec.type) {
        case ArgType::String: {
            const std::string text = args.string(spec.name);
            if (text.find('\0') != std::string::npos) throw std::logic_error("a NUL got through");
            break;
        }
        case ArgType::Boolean: (void)args.boolean(spec.name); break;
        case ArgType::Number:
            if (!std::isfinite(args.number(spec.name))) throw std::logic_error("not finite");
            break;
        case ArgType::Integer:
            if (!same_number(args.json(spec.name), static_cast<double>(args.integer(spec.name)))) {
                throw std::logic_error("the whole number changed on reading");
            }
            break;
        case ArgType::Id:
            if (!same_number(args.json(spec.name), static_cast<double>(args.id(spec.name)))) {
                throw std::logic_error("the id changed on reading");
            }
            break;
        case ArgType::Bytes: (void)args.bytes(spec.name); break;
        case ArgType::Object:
            if (!args.json(spec.name).is_object()) throw std::logic_error("not an object");
            break;
        case ArgType::Array:
            if (!args.json(spec.name).is_array()) throw std::logic_error("not an array");
            break;
        case ArgType::Any: (void)args.json(spec.name); break;
    }
}

struct Tables {
    std::vector<std::unique_ptr<Module>> modules = builtin_modules();
};

}  // namespace

// The input is split at 0xFF bytes (never part of UTF-8 text): the JSON text
// first, then the byte buffers its placeholders name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Tables tables;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= input.size(); ++i) {
        if (i == input.size() || static_cast<unsigned char>(input[i]) == 0xFF) {
            parts.push_back(input.substr(start, i - start));
            start = i + 1;
        }
    }
    std::vector<Bytes> buffers;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        buffers.emplace_back(parts[i].begin(), parts[i].end());
    }

    const auto decoded = bridge::decode_arguments(parts[0], std::move(buffers));
    if (!decoded) {
        if (decoded.error().message.empty()) fail("(decoding)", "an error without a text");
        return 0;
    }
    const nlohmann::json& value = *decoded;
    for (const auto& module : tables.modules) {
        for (const CommandSpec& command : module->commands()) {
            const auto checked = check_arguments(command.name, command.args, value);
            if (!checked) {
                if (checked.error().message.find(std::string(command.name)) == std::string::npos) {
                    fail(command.name,
                         "a refusal that does not name the command: " + checked.error().message);
                }
                continue;
            }
            const Args args(value);
            for (const ArgSpec& spec : command.args) {
                if (!args.has(spec.name)) {
                    if (!spec.optional) {
                        fail(command.name,
                             "admitted without its argument " + std::string(spec.name));
                    }
                    continue;
                }
                try {
                    read(args, spec);
                } catch (const std::exception& e) {
                    fail(command.name, "argument " + std::string(spec.name) +
                                           " admitted but unreadable: " + e.what());
                }
            }
        }
    }
    return 0;
}
