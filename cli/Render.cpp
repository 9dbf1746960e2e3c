// The three forms of output: JSON, terse lines for scripts, text for people.
#include "Cli.h"

#include <algorithm>

namespace netprefs::cli {

namespace {

// Control characters never reach the terminal as they are: a name from a
// device or a file could otherwise move the cursor, retitle the window or
// clear the screen. Tab, newline and carriage return are written \t, \n and
// \r, the others \xHH (C0 and DEL) or \u00HH (C1, two bytes in UTF-8); with
// backslashes doubled too, terse fields stay one per tab and records one per
// line, and read back unambiguously. A line of text for people (an exported
// file, "ID<tab>name") keeps its own tabs and newlines.
std::string withControlsEscaped(std::string_view text, bool doubleBackslashes, bool keepLayout = false) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            const auto second = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[second >> 4];
            out += kHex[second & 15];
            continue;
        }
        // Carriage return is not among the layout characters kept: it moves the cursor back over
        // text already printed, so it is still written \r.
        if (keepLayout && (c == '\t' || c == '\n')) {
            out += char(c);
            continue;
        }
        switch (c) {
        case '\\': out += doubleBackslashes ? "\\\\" : "\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            // Example: escape, 0x1b, becomes \x1b.
            if (isControlCharacter(c)) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

std::string escaped(std::string_view text) { return withControlsEscaped(text, true); }
std::string printable(std::string_view text) { return withControlsEscaped(text, false); }

// With forPeople, strings come back already escaped. Without it they come back raw, and the
// callers pass the result through escaped() once; escaping here too would double the backslashes
// twice.
std::string scalarText(const Json &value, bool forPeople) {
    if (value.is_null()) return forPeople ? "-" : "";
    if (value.is_string()) return forPeople ? printable(value.get<std::string>()) : value.get<std::string>();
    if (value.is_boolean()) return forPeople ? (value.get<bool>() ? "yes" : "no") : (value.get<bool>() ? "true" : "false");
    if (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &v) { return v.is_primitive(); })) {
        std::string out;
        for (const Json &element : value) {
            if (!out.empty()) out += forPeople ? ", " : ",";
            out += scalarText(element, forPeople);
        }
        return out;
    }
    // Reached by numbers, and by objects such as a lone $data, which appear as compact JSON text.
    return value.dump();
}

// Tells describe and flatten what fits on one line. An object whose only key is $data or $date
// stands for a single value, so it is not opened up. An empty array counts as a leaf too, since
// all_of holds for no elements.
bool isLeaf(const Json &value) {
    return value.is_primitive() ||
           (value.is_array() && std::all_of(value.begin(), value.end(), [](const Json &v) { return v.is_primitive(); })) ||
           (value.is_object() && value.size() == 1 && (value.contains("$data") || value.contains("$date")));
}

// Every value on a line of its own, arrays too, so that no value needs a separator.
void flatten(const Json &value, const std::string &path, std::string &out) {
    // Arrays of plain values are leaves as well, but are left to the loop below. Example:
    // {"a":{"b":[1,2]}} gives the path a/b/0 with 1 and a/b/1 with 2. An empty array or object
    // gives no line.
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
            out += indent + printable(key) + ": " + scalarText(member, true) + "\n";
        } else if (member.is_object()) {
            out += indent + printable(key) + ":" + (member.empty() ? " -" : "") + "\n";
            describe(member, depth + 1, out);
        } else {
            out += indent + printable(key) + ":\n";
            for (const Json &element : member) {
                if (element.is_object()) {
                    // The element is described into a string of its own so that its first line can
                    // take the dash. At depth 0 its lines are indented by 4 spaces; characters 2
                    // and 3 of the first become "- ", and its later lines stay aligned with the
                    // text after the dash.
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
        // A record without the column gives null, shown as "-" to people and as an empty field in
        // terse form, so the number of fields in a row is constant.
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
            // The last cell gets no padding, so lines do not end in blanks.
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

// The order of the tests decides the form: JSON before all else, then a summary, a table, a single
// line, and last the data itself.
std::string render(const Result &result, const Invocation &invocation) {
    if (invocation.json) return result.data.dump(invocation.pretty ? 2 : -1) + "\n";
    // A summary replaces the full rows only for people; with terse output scripts still get the
    // full data.
    if (result.summary && !invocation.terse)
        return table(Result{.data = result.summary->rows, .columns = result.summary->columns}, false);
    if (!result.columns.empty()) return table(result, invocation.terse);
    if (result.line) {
        // Both forms escape controls, but the terse one also doubles backslashes and escapes tabs
        // and newlines, which keeps it to one line.
        std::string line = invocation.terse ? escaped(*result.line) : withControlsEscaped(*result.line, false, true);
        line += '\n';
        return line;
    }
    // A command with nothing to report prints nothing, not even an empty line.
    if (result.data.is_null()) return {};
    std::string out;
    if (invocation.terse) flatten(result.data, "", out);
    else describe(result.data, 0, out);
    return out;
}

} // namespace netprefs::cli
