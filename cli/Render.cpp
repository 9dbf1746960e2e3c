// The three forms of output: JSON, terse lines for scripts, text for people.
#include "Cli.h"

#include <algorithm>

namespace netprefs::cli {

namespace {

// Terse fields are separated by tabs and records by newlines, so those, and
// the backslash that escapes them, are written as \t, \n, \r and \\.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

std::string scalarText(const Json &value, bool forPeople) {
    if (value.is_null()) return forPeople ? "-" : "";
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return forPeople ? (value.get<bool>() ? "yes" : "no") : (value.get<bool>() ? "true" : "false");
    if (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &v) { return v.is_primitive(); })) {
        std::string out;
        for (const Json &element : value) {
            if (!out.empty()) out += forPeople ? ", " : ",";
            out += scalarText(element, forPeople);
        }
        return out;
    }
    return value.dump();
}

bool isLeaf(const Json &value) {
    return value.is_primitive() ||
           (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &v) { return v.is_primitive(); })) ||
           (value.is_object() && value.size() == 1 && (value.contains("$data") || value.contains("$date")));
}

// Every value on a line of its own, arrays too, so that no value needs a separator.
void flatten(const Json &value, const std::string &path, std::string &out) {
    if (value.is_primitive() || (isLeaf(value) && value.is_object())) {
        out += escaped(path) + "\t" + escaped(scalarText(value, false)) + "\n";
        return;
    }
    if (value.is_array()) {
        for (size_t i = 0; i < value.size(); ++i) flatten(value[i], path + "/" + std::to_string(i), out);
        return;
    }
    for (const auto &[key, member] : value.items()) flatten(member, path.empty() ? key : path + "/" + key, out);
}

void describe(const Json &value, int depth, std::string &out) {
    const std::string indent(size_t(depth) * 2, ' ');
    for (const auto &[key, member] : value.items()) {
        if (isLeaf(member)) {
            out += indent + key + ": " + scalarText(member, true) + "\n";
        } else if (member.is_object()) {
            out += indent + key + ":" + (member.empty() ? " -" : "") + "\n";
            describe(member, depth + 1, out);
        } else {
            out += indent + key + ":\n";
            for (const Json &element : member) {
                if (element.is_object()) {
                    std::string item;
                    describe(element, depth + 2, item);
                    item.replace(size_t(depth) * 2 + 2, 2, "- ");
                    out += item;
                } else {
                    out += indent + "  - " + scalarText(element, true) + "\n";
                }
            }
        }
    }
}

std::string table(const Result &result, bool terse) {
    std::vector<std::vector<std::string>> rows;
    for (const Json &record : result.data) {
        std::vector<std::string> row;
        for (const std::string &column : result.columns)
            row.push_back(scalarText(record.contains(column) ? record[column] : Json(), !terse));
        rows.push_back(std::move(row));
    }
    std::string out;
    if (terse) {
        for (const auto &row : rows) {
            for (size_t i = 0; i < row.size(); ++i) {
                if (i) out += '\t';
                out += escaped(row[i]);
            }
            out += "\n";
        }
        return out;
    }
    std::vector<size_t> widths;
    for (const std::string &column : result.columns) widths.push_back(column.size());
    for (const auto &row : rows)
        for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
    auto line = [&](const std::vector<std::string> &cells) {
        std::string text;
        for (size_t i = 0; i < cells.size(); ++i) {
            text += cells[i];
            if (i + 1 < cells.size()) text += std::string(widths[i] - cells[i].size() + 2, ' ');
        }
        out += text + "\n";
    };
    std::vector<std::string> header;
    for (const std::string &column : result.columns) {
        // a field's words apart: serviceCount heads SERVICE-COUNT
        std::string name;
        for (size_t i = 0; i < column.size(); ++i) {
            const auto c = static_cast<unsigned char>(column[i]);
            if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(column[i - 1]))) name += '-';
            name += char(std::toupper(c));
        }
        header.push_back(name);
    }
    line(header);
    for (const auto &row : rows) line(row);
    return out;
}

} // namespace

std::string render(const Result &result, const Invocation &invocation) {
    if (invocation.json) return result.data.dump(invocation.pretty ? 2 : -1) + "\n";
    if (!result.columns.empty()) return table(result, invocation.terse);
    if (result.line) {
        std::string line = invocation.terse ? escaped(*result.line) : *result.line;
        line += '\n';
        return line;
    }
    if (result.data.is_null()) return {};
    std::string out;
    if (invocation.terse) flatten(result.data, "", out);
    else describe(result.data, 0, out);
    return out;
}

} // namespace netprefs::cli
