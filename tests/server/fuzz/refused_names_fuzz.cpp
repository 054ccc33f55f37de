// libFuzzer entry: a refused-name pattern, a newline, then a name, both any bytes. The matcher
// must agree with the plain definition below on every input, and aborts where it does not.
#include "core/cp1252.h"
#include "server/site/refused_names.h"

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

namespace
{

// Each byte's character in lower case as the C library's Unicode tables have it, ß as "ss".
std::u32string plainFold(std::string_view bytes)
{
    std::u32string out;
    for (const char b : bytes) {
        const char32_t c = talo::cp1252::toUnicode(static_cast<unsigned char>(b));
        if (c == U'\u00DF')
            out += U"ss";
        else
            out.push_back(static_cast<char32_t>(std::towlower(static_cast<std::wint_t>(c))));
    }
    return out;
}

// '*' any run of characters, '?' one character or the "ss" that stands for ß, anything else
// itself: tried every way, each (pattern, name) position worked out once.
class PlainMatcher
{
public:
    PlainMatcher(std::u32string pattern, std::u32string name)
        : p_(std::move(pattern))
        , n_(std::move(name))
        , memo_((p_.size() + 1) * (n_.size() + 1), -1)
    {
    }
    bool matches() { return at(0, 0); }

private:
    bool at(std::size_t i, std::size_t j)
    {
        signed char &known = memo_[i * (n_.size() + 1) + j];
        if (known < 0)
            known = work(i, j) ? 1 : 0;
        return known == 1;
    }
    bool work(std::size_t i, std::size_t j)
    {
        if (i == p_.size())
            return j == n_.size();
        const bool more = j < n_.size();
        switch (p_[i]) {
        case U'*':
            return at(i + 1, j) || (more && at(i, j + 1));
        case U'?':
            return (more && at(i + 1, j + 1))
                || (j + 1 < n_.size() && n_[j] == U's' && n_[j + 1] == U's' && at(i + 1, j + 2));
        default:
            return more && p_[i] == n_[j] && at(i + 1, j + 1);
        }
    }

    const std::u32string p_;
    const std::u32string n_;
    std::vector<signed char> memo_;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // towlower knows the letters beyond ASCII only in a UTF-8 locale.
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        std::fprintf(stderr, "refused_names_fuzz needs the C.UTF-8 locale\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    const auto newline = input.find('\n');
    if (newline == std::string_view::npos)
        return 0;
    const std::string_view pattern = input.substr(0, newline);
    const std::string_view name = input.substr(newline + 1);
    // Names are at most 254 bytes; a little more keeps the plain matcher quick.
    if (pattern.size() > 600 || name.size() > 600)
        return 0;

    const bool expected = PlainMatcher(plainFold(pattern), plainFold(name)).matches();
    const bool got = talo::server::nameMatches(pattern, name);
    // In a list beside another pattern, either may refuse.
    const std::string other = "?\x01*";
    const bool listed = talo::server::RefusedNames({std::string(pattern), other}).refused(name);
    const bool listExpected = expected || PlainMatcher(plainFold(other), plainFold(name)).matches();
    if (got != expected || listed != listExpected) {
        std::fprintf(stderr,
            "matcher says %d (in a list %d), the plain definition %d (in a list %d)\n",
            got,
            listed,
            expected,
            listExpected);
        std::abort();
    }
    return 0;
}
