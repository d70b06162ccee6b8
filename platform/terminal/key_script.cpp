/*
 * Turns the text of a key script into a list of BIOS key codes, each with the wait before it.
 * parseKeyScript walks the text once with a single index: quoted characters become keys one by
 * one, and names in angle brackets go through keyForName. Waits add up in one pending sum that the
 * next key takes, and what is left at the end becomes the trailing wait. The first error ends the
 * parse, and the keys read before it stay in the script.
 */
#include "platform/terminal/key_script.h"

#include <cctype>
#include <cstdlib>

#include "platform/keyboard/keyboard.h"

namespace platform {

namespace {

struct Named {
    const char* name;
    uint16_t code;
};

// Names must be in lower case here, because keyForName lowers the script's name before it
// compares.
constexpr Named kNames[] = {
    {"enter", key::Enter},
    {"esc", key::Esc},
    {"escape", key::Esc},
    {"space", key::Space},
    {"tab", key::Tab},
    {"shift-tab", 0x0F00},
    {"bksp", key::Backspace},
    {"backspace", key::Backspace},
    {"up", key::Up},
    {"down", key::Down},
    {"left", key::Left},
    {"right", key::Right},
    {"home", key::Home},
    {"end", key::End},
    {"pgup", key::PgUp},
    {"pgdn", key::PgDn},
    {"ins", key::Insert},
    {"insert", key::Insert},
    {"del", key::Delete},
    {"delete", key::Delete},
    {"kp0", key::Keypad0},
    {"ctrl-pgup", key::CtrlPgUp},
    {"ctrl-pgdn", key::CtrlPgDn},
    {"ctrl-home", 0x7700},
    {"ctrl-end", 0x7500},
    {"ctrl-left", 0x7300},
    {"ctrl-right", 0x7400},
    {"ctrl-break", key::CtrlBreak},
};

std::string lower(std::string_view s) {
    std::string out(s);
    // The cast matters: tolower is undefined for a negative char, which a byte above 0x7F can be.
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool functionKeyName(const std::string& name, uint16_t& code) {
    std::string rest = name;
    // Codes of F1 and F11 without a modifier; a prefix replaces both. Only one prefix is taken
    // off, so shift-ctrl-f1 is refused.
    int base = 0x3B, base11 = 0x85;
    if (rest.rfind("shift-", 0) == 0)
        base = 0x54, base11 = 0x87, rest.erase(0, 6);
    else if (rest.rfind("ctrl-", 0) == 0)
        base = 0x5E, base11 = 0x89, rest.erase(0, 5);
    else if (rest.rfind("alt-", 0) == 0)
        base = 0x68, base11 = 0x8B, rest.erase(0, 4);
    // A lone f is no function key, which leaves alt-f to the letter rule in keyForName.
    if (rest.size() < 2 || rest[0] != 'f') return false;
    for (size_t i = 1; i < rest.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
    const int n = std::atoi(rest.c_str() + 1);
    if (n < 1 || n > 12) return false;
    // alt-f3 is 0x68 + 2, so 0x6A00; ctrl-f11 is 0x89 + 0, so 0x8900.
    code = uint16_t((n <= 10 ? base + n - 1 : base11 + n - 11) << 8);
    return true;
}

// Takes 0x2e03 or 2e03h. One of the two marks is required, and both together fail, as h is not a
// hex digit.
bool hexName(const std::string& name, uint16_t& code) {
    std::string digits = name;
    if (digits.rfind("0x", 0) == 0)
        digits.erase(0, 2);
    else if (!digits.empty() && digits.back() == 'h')
        digits.pop_back();
    else
        return false;
    // Four hex digits are the most that fit the 16-bit code.
    if (digits.empty() || digits.size() > 4) return false;
    for (char c : digits)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    code = static_cast<uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

} // namespace

// Tries the fixed names first, then function keys, Ctrl or Alt with one character, and hex last.
// The name may be in any case.
bool keyForName(std::string_view rawName, uint16_t& code) {
    const std::string name = lower(rawName);
    for (const Named& n : kNames) {
        if (name == n.name) {
            code = n.code;
            return true;
        }
    }
    if (functionKeyName(name, code)) return true;
    if (name.size() == 6 && name.rfind("ctrl-", 0) == 0) {
        code = biosKeyForCtrl(name[5]);
        // A zero code means that no such key exists, so the name is refused.
        return code != 0;
    }
    if (name.size() == 5 && name.rfind("alt-", 0) == 0 && std::isalnum(static_cast<unsigned char>(name[4]))) {
        code = biosKeyForAlt(name[4]);
        return code != 0;
    }
    return hexName(name, code);
}

bool parseKeyScript(std::string_view text, KeyScript& script, std::string& error) {
    std::vector<ScriptKey>& keys = script.keys;
    // A script object used before starts empty again.
    keys.clear();
    int line = 1;
    int64_t waitMs = 0;
    auto fail = [&](const std::string& what) {
        // Returning false lets callers write the message and leave in one statement.
        error = "key script line " + std::to_string(line) + ": " + what;
        return false;
    };
    // The key takes the whole pending wait: after <wait 100> <wait 50> "ab", a waits 150 ms and b
    // waits 0.
    auto add = [&](uint16_t code, bool keypad0) {
        keys.push_back(ScriptKey{code, waitMs, keypad0, line});
        waitMs = 0;
    };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // Must come before the isspace test, which also accepts a newline but would not count the
        // line.
        if (c == '\n') {
            ++line;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '#') {
            // Stops at the newline without taking it, so that the main loop counts it.
            while (i < text.size() && text[i] != '\n')
                ++i;
        } else if (c == '"') {
            for (++i;; ++i) {
                // Text has to close on its own line, which keeps the line number in the message
                // right.
                if (i >= text.size() || text[i] == '\n') return fail("text without its closing \"");
                char ch = text[i];
                if (ch == '"') break;
                // A backslash before any other character is typed as it stands: "a\n" gives a, a
                // backslash and n.
                if (ch == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\\'))
                    ch = text[++i];
                const uint16_t code = biosKeyForChar(ch);
                // A tab inside quotes is refused even if it has a code; scripts write <Tab> for
                // it.
                if (code == 0 || ch == '\t')
                    return fail(std::string("no key types the character '") + ch + "'");
                add(code, false);
            }
            ++i;
        } else if (c == '<') {
            const size_t end = text.find('>', i);
            // Without this check an unclosed <Enter would run on to the > of a key on a later
            // line.
            const size_t nl = text.find('\n', i);
            if (end == std::string_view::npos || (nl != std::string_view::npos && nl < end))
                return fail("key name without its closing >");
            const std::string name(text.substr(i + 1, end - i - 1));
            i = end + 1;
            const std::string low = lower(name);
            // Every name that begins with wait is handled here, before the key names. The blank is
            // optional: <wait100> works too.
            if (low.rfind("wait", 0) == 0) {
                const std::string number = low.substr(4);
                size_t start = number.find_first_not_of(' ');
                if (start == std::string::npos) return fail("<wait N> needs a number of milliseconds");
                const std::string digits = number.substr(start);
                // Nine digits always fit a long, so atol cannot overflow. A blank after the number
                // is refused.
                if (digits.empty() || digits.size() > 9 ||
                    digits.find_first_not_of("0123456789") != std::string::npos)
                    return fail("<wait N> needs a number of milliseconds, not '" + digits + "'");
                waitMs += std::atol(digits.c_str());
                continue;
            }
            uint16_t code = 0;
            if (!keyForName(name, code)) return fail("unknown key <" + name + ">");
            // Only the name kp0 makes the key follow Num Lock; a code given in hex stays fixed.
            add(code, low == "kp0");
        } else {
            return fail(std::string("unexpected '") + c + "' (text goes in double quotes, keys in < >)");
        }
    }
    // Whatever wait no key has taken stood at the end of the script.
    script.trailingWaitMs = waitMs;
    return true;
}

} // namespace platform
