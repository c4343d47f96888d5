// The bytes of backup_config.json for a record.
//
// Written by hand rather than with Json::dump: the library's float printer is not always the
// shortest text that reads back as the same double, and the file must use that shortest text.
// Strings still go through the library's escaper, which already writes exactly the escapes
// the file uses and replaces invalid UTF-8 (a Linux file name can hold any bytes).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "settings/config_store.h"

namespace salvadex {

namespace {

// Nested values deeper than this are refused rather than risk the stack.
constexpr int kMaxWriteDepth = 1000;

void append_string(std::string& out, const std::string& text) {
    out += Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Shortest round-trip digits, laid out as fixed notation while the decimal point sits within
// 16 places of the first digit and as d.ddde+XX otherwise; a whole value keeps ".0" so it
// reads back as a fraction.
void append_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";  // JSON has no spelling for these; null keeps the file readable
        return;
    }
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const std::string sci(buf, res.ptr);

    std::string sign;
    std::size_t pos = 0;
    if (sci[0] == '-') {
        sign = "-";
        pos = 1;
    }
    const std::size_t e = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e; ++i) {
        if (sci[i] != '.') digits += sci[i];
    }
    const int exponent = std::atoi(sci.c_str() + e + 1);
    const int point = exponent + 1;  // digits before the decimal point
    const int count = static_cast<int>(digits.size());

    out += sign;
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-point), '0');
            out += digits;
        } else if (point >= count) {
            out += digits;
            out.append(static_cast<std::size_t>(point - count), '0');
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out += '.';
            out.append(digits, static_cast<std::size_t>(point));
        }
        return;
    }
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits, 1);
    }
    const int shown = point - 1;
    out += shown < 0 ? "e-" : "e+";
    const int magnitude = std::abs(shown);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
}

void append_indent(std::string& out, int depth) { out.append(static_cast<std::size_t>(depth) * 4, ' '); }

void append_value(std::string& out, const Json& value, int depth) {
    if (depth > kMaxWriteDepth) throw std::length_error("record nested too deeply");
    switch (value.type()) {
        case Json::value_t::null:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += value.get<bool>() ? "true" : "false";
            return;
        case Json::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            return;
        case Json::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            return;
        case Json::value_t::number_float:
            append_double(out, value.get<double>());
            return;
        case Json::value_t::string:
            append_string(out, value.get_ref<const std::string&>());
            return;
        case Json::value_t::array: {
            if (value.empty()) {
                out += "[]";
                return;
            }
            out += "[\n";
            bool first = true;
            for (const Json& item : value) {
                if (!first) out += ",\n";
                first = false;
                append_indent(out, depth + 1);
                append_value(out, item, depth + 1);
            }
            out += '\n';
            append_indent(out, depth);
            out += ']';
            return;
        }
        case Json::value_t::object: {
            if (value.empty()) {
                out += "{}";
                return;
            }
            out += "{\n";
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ",\n";
                first = false;
                append_indent(out, depth + 1);
                append_string(out, it.key());
                out += ": ";
                append_value(out, it.value(), depth + 1);
            }
            out += '\n';
            append_indent(out, depth);
            out += '}';
            return;
        }
        case Json::value_t::binary:
        case Json::value_t::discarded:
            break;
    }
    throw std::invalid_argument("value has no JSON text form");
}

}  // namespace

std::string to_write_form(const Json& record) {
    std::string out;
    append_value(out, record, 0);
    return out;
}

}  // namespace salvadex
