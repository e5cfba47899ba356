/*
 * Fills two maps from built-in tables and answers look-ups from them: code page to charset name,
 * and upper-cased name to code page. The constructor passes each charset row to one add() and then
 * the alias rows tied to it to the other; both overwrite an entry that is already there, so the
 * last registration of a key wins. The maps are not inverses, since several code pages may share a
 * name: 1209 gives UTF-8, which gives 1208. A key that is in neither map falls back to a number,
 * printed into a name or parsed out of one.
 */
#include "util/CharsetHelper.h"

#include <langinfo.h>

#include <boost/throw_exception.hpp>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "util/Preconditions.h"

namespace util {

namespace {

// One charset with its primary code page and the variants registered for it.
struct CharsetRow {
    const char* charset;
    apr_int32_t primary;
    // Refers to an array that lives as long as the row only because the tables are initialised as
    // aggregates; a constructor that copied a list parameter into this member would leave it
    // dangling.
    std::initializer_list<apr_int32_t> further;
};

// One code page with further names for it, registered after its row.
struct AliasRow {
    // Must equal a charset row's name letter for letter, since the constructor compares without
    // folding case; an alias row without a match is never registered.
    const char* after;
    apr_int32_t codepage;
    const char* primary;
    std::initializer_list<const char*> further;
};

// The digits in a name need not be its code page: CP951 is registered as 5047 and gives that,
// while IBM951 is not registered and gives 951 from its digits.
const CharsetRow kCharsets[] = {
    {"CP037", 37, {12325, 16421, 8229, 24613, 32805, 20517, 28709, 4133}},
    {"CP1027", 5123, {}},
    {"CP1041", 1041, {}},
    {"CP1043", 1043, {904}},
    {"CP1046", 1046, {}},
    {"CP1047", 1047, {5143}},
    {"CP1114", 1114, {}},
    {"CP1115", 1115, {}},
    {"CP1126", 1126, {}},
    {"CP1250", 1250, {}},
    {"CP1251", 1251, {}},
    {"CP1252", 1252, {1004, 5100, 25580, 5348}},
    {"CP1253", 1253, {}},
    {"CP1254", 1254, {}},
    {"CP1255", 1255, {}},
    {"CP1256", 1256, {}},
    {"CP1257", 1257, {}},
    {"CP1258", 1258, {}},
    {"CP1362", 1362, {}},
    {"CP1363", 1363, {}},
    {"CP1364", 1364, {}},
    {"CP1380", 1380, {}},
    {"CP1381", 1381, {}},
    {"CP1382", 1382, {}},
    {"CP1383", 1383, {}},
    {"CP1385", 1385, {}},
    {"CP1386", 1386, {}},
    {"CP1388", 1388, {}},
    {"CP273", 273, {}},
    {"CP277", 277, {}},
    {"CP278", 278, {}},
    {"CP280", 280, {}},
    {"CP284", 284, {}},
    {"CP285", 285, {}},
    {"CP290", 290, {}},
    {"CP297", 297, {}},
    {"CP300", 300, {}},
    {"CP301", 301, {}},
    {"CP33722C", 33722, {954, 5050, 9146, 13242}},
    {"CP420", 420, {}},
    {"CP424", 424, {}},
    {"CP437", 437, {}},
    {"CP500",
     500,
     {37364, 49652, 29172, 20980, 25076, 16884, 12544, 8692, 61696, 61711, 61712, 8448, 53748, 12788, 4596, 256, 41460,
      45556, 33268}},
    {"CP737", 737, {}},
    {"CP775", 775, {}},
    {"CP833", 833, {}},
    {"CP834", 834, {}},
    {"CP835", 835, {}},
    {"CP836", 836, {}},
    {"CP837", 837, {}},
    {"CP838", 838, {}},
    {"CP850", 850, {}},
    {"CP852", 852, {9047, 4948, 9044, 13140, 25428, 29524, 37716, 33620}},
    {"CP853", 853, {}},
    {"CP855", 855, {4951, 13143, 25431, 29527, 37719, 9048}},
    {"CP856", 856, {}},
    {"CP857", 857, {}},
    {"CP858", 858, {33623, 61698, 61697, 4954, 25434}},
    {"CP859", 859, {}},
    {"CP860", 860, {}},
    {"CP861", 861, {}},
    {"CP862", 862, {867, 4958, 4963, 25438, 25443, 29534}},
    {"CP863", 863, {}},
    {"CP864", 864, {}},
    {"CP865", 865, {}},
    {"CP866", 866, {}},
    {"CP868", 868, {}},
    {"CP869", 869, {}},
    {"CP870", 870, {}},
    {"CP871", 871, {}},
    {"CP874", 874, {}},
    {"CP875", 875, {}},
    {"CP897", 897, {}},
    {"CP918", 918, {}},
    {"CP921", 921, {}},
    {"CP922", 922, {}},
    {"CP927", 927, {}},
    {"CP930", 930, {}},
    {"CP933", 933, {}},
    {"CP935", 935, {}},
    {"CP937", 937, {}},
    {"CP939", 939, {}},
    {"CP942", 942, {}},
    {"CP943", 943, {}},
    {"CP947", 947, {}},
    {"CP948", 948, {938, 25524, 29620}},
    {"CP949", 949, {}},
    {"CP950", 950, {}},
    {"CP951", 5047, {}},
    {"CP964", 964, {}},
    {"CP970", 970, {}},
    {"CP971", 5067, {}},
    {"GB18030", 1392, {}},
    {"hp-roman8", 1051, {}},
    {"ISCII91", 806, {}},
    {"ISO-2022-JP", 5052, {}},
    {"ISO8859-1", 819, {61699, 61710}},
    {"ISO8859-2", 912, {}},
    {"ISO8859-3", 913, {}},
    {"ISO8859-4", 914, {}},
    {"ISO8859-5", 915, {}},
    {"ISO8859-6", 1089, {}},
    {"ISO8859-7", 813, {}},
    {"ISO8859-8", 916, {}},
    {"ISO8859-9", 920, {}},
    {"KOI8_R", 878, {}},
    {"MS932", 932, {5028, 9124, 25508, 33700, 37796}},
    {"MacCE", 1281, {}},
    {"MacCroatian", 1284, {}},
    {"MacCyrillic", 1283, {}},
    {"MacGreek", 1280, {}},
    {"MacIceland", 1286, {}},
    {"MacRoman", 1275, {}},
    {"MacRomania", 1285, {}},
    {"MacTurkish", 1282, {}},
    {"UTF-16", 1205, {1204}},
    {"UTF-16BE", 1201, {1200}},
    {"UTF-16LE", 1203, {1202}},
    {"UTF-8", 1208, {1209}},
    {"Unicode", 13488, {17584}},
    {"US-ASCII", 367, {61700}},
};

// Each row repeats the primary code page and name of its charset row, so registering it rewrites
// the same entries and adds only the further names.
const AliasRow kAliases[] = {
    {"CP1047", 1047, "CP1047", {"IBM-1047", "IBM1047"}},
    {"CP942", 942, "CP942", {"CP942C"}},
    {"CP943", 943, "CP943", {"CP943C"}},
    {"CP949", 949, "CP949", {"CP949C"}},
    {"hp-roman8", 1051, "hp-roman8", {"roman8"}},
    {"MS932", 932, "MS932", {"CP932"}},
    {"US-ASCII", 367, "US-ASCII", {"ANSI_X3.4-1968", "ASCII"}},
};

std::string upperCase(const std::string& text) {
    std::string upper(text);
    // toupper is undefined for negative values other than EOF, and a plain char above 127 can be
    // negative; hence the cast.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The leading number of a text as atoi reads it; 0 when there is none or it
// does not fit a code page.
apr_int32_t leadingNumber(const char* text) {
    // strtol sets errno on overflow but does not clear it, so a stale ERANGE would reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Text after the digits is ignored, so 1252X gives 1252. Zero and negative numbers count as
    // none, which leaves 0 free to mean not found.
    if (end == text || errno == ERANGE || value < 1 || value > INT32_MAX) return 0;
    return static_cast<apr_int32_t>(value);
}

// The number after a prefix, or after the prefix and a '-'.
apr_int32_t numberAfter(const std::string& name, const std::string& prefix) {
    // The name has to be longer than the prefix, so that there is a character to test for '-'.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return 0;
    size_t at = prefix.size();
    if (name[at] == '-') ++at;
    // IBM- alone leaves an empty string here and so gives 0; IBM-037 gives 37, as the base is
    // fixed at ten.
    return leadingNumber(name.c_str() + at);
}

}  // namespace

CharsetHelper::CharsetHelper() {
    for (const CharsetRow& row : kCharsets) {
        add(row.charset, row.primary, row.further);
        for (const AliasRow& alias : kAliases) {
            if (std::string(alias.after) == row.charset) add(alias.codepage, alias.primary, alias.further);
        }
    }
}

void CharsetHelper::add(const char* charset, apr_int32_t primary_codepage, std::initializer_list<apr_int32_t> further) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(charset != nullptr, "charset != NULL");
    KESTROVA_REQUIRE_ARGUMENT_TEXT(primary_codepage != 0, "primary_codepage");
    cp2cs_[primary_codepage] = charset;
    for (apr_int32_t codepage : further) cp2cs_[codepage] = charset;
    cs2cp_[upperCase(charset)] = primary_codepage;
}

void CharsetHelper::add(apr_int32_t codepage, const char* primary_charset, std::initializer_list<const char*> further) {
    KESTROVA_REQUIRE_ARGUMENT_TEXT(codepage != 0, "codepage");
    KESTROVA_REQUIRE_ARGUMENT_TEXT(primary_charset != nullptr, "primary_charset != NULL");
    cp2cs_[codepage] = primary_charset;
    cs2cp_[upperCase(primary_charset)] = codepage;
    for (const char* name : further) {
        if (name != nullptr) cs2cp_[upperCase(name)] = codepage;
    }
}

std::string CharsetHelper::codepage2charset(apr_int32_t codepage) const {
    KESTROVA_REQUIRE_STATE_TEXT(!cp2cs_.empty(), "!cp2cs.empty()");
    const auto found = cp2cs_.find(codepage);
    if (found != cp2cs_.end()) return found->second;
    char text[24];
    // Fits for every 32-bit value: CP, at most eleven characters and the NUL make 14. Code page 7
    // becomes CP007.
    std::snprintf(text, sizeof text, "CP%03d", codepage);
    return text;
}

apr_int32_t CharsetHelper::charset2codepage(const std::string& charset) const {
    KESTROVA_REQUIRE_STATE_TEXT(!cs2cp_.empty(), "!cs2cp.empty()");
    const std::string name = upperCase(charset);
    const auto found = cs2cp_.find(name);
    if (found != cs2cp_.end()) return found->second;
    // From here on the number is not checked against the tables: CP99999 gives 99999.
    apr_int32_t codepage = leadingNumber(name.c_str());
    if (codepage == 0 && name.size() >= 3) codepage = numberAfter(name, "CP");
    if (codepage == 0 && name.size() >= 4) codepage = numberAfter(name, "IBM");
    if (codepage > 0) return codepage;
    BOOST_THROW_EXCEPTION(std::out_of_range("unknown charset: " + name));
}

// nl_langinfo follows the locale set with setlocale. In the C locale glibc names the codeset
// ANSI_X3.4-1968, which is why that alias of US-ASCII is registered; it gives 367. A codeset name
// without an entry or a number throws.
apr_int32_t CharsetHelper::getSystemCodepage() const { return charset2codepage(nl_langinfo(CODESET)); }

}  // namespace util
