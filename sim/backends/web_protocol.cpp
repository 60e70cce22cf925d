#include "backends/web_protocol.h"

#include <nlohmann/json.hpp>

namespace larkfirm::sim::web {
namespace {

using nlohmann::json;

bool is_bool(const json& j, const char* key) {
    return !j.contains(key) || j[key].is_boolean();
}

} // namespace

std::string check_request(const std::string& text) {
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) return "not JSON";
    if (!j.is_object()) return "not a JSON object";
    if (!j.contains("t") || !j["t"].is_string()) return "no \"t\" naming the request";
    const std::string t = j["t"];
    if (t == "reset" || t == "state") return "";
    if (t == "drive") {
        if (!j.contains("pin") || !j["pin"].is_string()) return "drive: no \"pin\" name";
        // A level for a digital pin; other kinds of value are the board's to refuse.
        if (j.contains("level") && !(j["level"] == 0 || j["level"] == 1))
            return "drive: \"level\" is 0 or 1";
        if (!j.contains("level") && !j.contains("value")) return "drive: no \"level\" or \"value\"";
        if (j.contains("value") && !j["value"].is_number()) return "drive: \"value\" is a number";
        return "";
    }
    if (t == "put") {
        if (!j.contains("name") || !j["name"].is_string()) return "put: no file \"name\"";
        if (!j.contains("data") || !j["data"].is_string()) return "put: no \"data\"";
        std::string bytes;
        if (!base64_decode(j["data"], bytes)) return "put: \"data\" is not base64";
        if (!is_bool(j, "save") || !is_bool(j, "autorun") || !is_bool(j, "run"))
            return "put: \"save\", \"autorun\" and \"run\" are true or false";
        return "";
    }
    if (t == "get") return is_bool(j, "saved") ? "" : "get: \"saved\" is true or false";
    return "unknown request \"" + t.substr(0, 40) + "\"";
}

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string base64_encode(const std::string& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

bool base64_decode(const std::string& text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        uint32_t v = 0;
        int pad = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int d = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '+'             ? 62
                    : c == '/'             ? 63
                                           : -1;
            if (c == '=' && i + 4 == text.size() && k >= 2) {
                d = 0;
                ++pad;
            } else if (d < 0 || pad) {
                return false;
            }
            v = v << 6 | uint32_t(d);
        }
        bytes += char(v >> 16);
        if (pad < 2) bytes += char(v >> 8 & 255);
        if (pad < 1) bytes += char(v & 255);
    }
    return true;
}

} // namespace larkfirm::sim::web
