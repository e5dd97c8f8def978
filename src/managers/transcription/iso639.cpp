/*
 * Translates language codes between the two-letter ISO 639-1 and three-letter ISO 639-3 forms from
 * one constant table of 184 pairs. The forward lookup is a binary search and depends on the rows
 * staying sorted by the two-letter code; the reverse lookup scans the same rows. A new row has to
 * go in at its sorted place and the array size has to grow with it. The views handed out point at
 * string literals, so they stay valid for the whole run.
 */
#include "managers/transcription/text_language.h"

#include <algorithm>
#include <array>
#include <utility>

namespace noru {
namespace {

// Every ISO 639-1 code with its ISO 639-3 code (individual or macrolanguage), sorted by the
// two-letter code. Standard data.
constexpr std::array<std::pair<std::string_view, std::string_view>, 184> kIso639Pairs{
    {{"aa", "aar"}, {"ab", "abk"}, {"ae", "ave"}, {"af", "afr"}, {"ak", "aka"}, {"am", "amh"},
     {"an", "arg"}, {"ar", "ara"}, {"as", "asm"}, {"av", "ava"}, {"ay", "aym"}, {"az", "aze"},
     {"ba", "bak"}, {"be", "bel"}, {"bg", "bul"}, {"bi", "bis"}, {"bm", "bam"}, {"bn", "ben"},
     {"bo", "bod"}, {"br", "bre"}, {"bs", "bos"}, {"ca", "cat"}, {"ce", "che"}, {"ch", "cha"},
     {"co", "cos"}, {"cr", "cre"}, {"cs", "ces"}, {"cu", "chu"}, {"cv", "chv"}, {"cy", "cym"},
     {"da", "dan"}, {"de", "deu"}, {"dv", "div"}, {"dz", "dzo"}, {"ee", "ewe"}, {"el", "ell"},
     {"en", "eng"}, {"eo", "epo"}, {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"},
     {"ff", "ful"}, {"fi", "fin"}, {"fj", "fij"}, {"fo", "fao"}, {"fr", "fra"}, {"fy", "fry"},
     {"ga", "gle"}, {"gd", "gla"}, {"gl", "glg"}, {"gn", "grn"}, {"gu", "guj"}, {"gv", "glv"},
     {"ha", "hau"}, {"he", "heb"}, {"hi", "hin"}, {"ho", "hmo"}, {"hr", "hrv"}, {"ht", "hat"},
     {"hu", "hun"}, {"hy", "hye"}, {"hz", "her"}, {"ia", "ina"}, {"id", "ind"}, {"ie", "ile"},
     {"ig", "ibo"}, {"ii", "iii"}, {"ik", "ipk"}, {"io", "ido"}, {"is", "isl"}, {"it", "ita"},
     {"iu", "iku"}, {"ja", "jpn"}, {"jv", "jav"}, {"ka", "kat"}, {"kg", "kon"}, {"ki", "kik"},
     {"kj", "kua"}, {"kk", "kaz"}, {"kl", "kal"}, {"km", "khm"}, {"kn", "kan"}, {"ko", "kor"},
     {"kr", "kau"}, {"ks", "kas"}, {"ku", "kur"}, {"kv", "kom"}, {"kw", "cor"}, {"ky", "kir"},
     {"la", "lat"}, {"lb", "ltz"}, {"lg", "lug"}, {"li", "lim"}, {"ln", "lin"}, {"lo", "lao"},
     {"lt", "lit"}, {"lu", "lub"}, {"lv", "lav"}, {"mg", "mlg"}, {"mh", "mah"}, {"mi", "mri"},
     {"mk", "mkd"}, {"ml", "mal"}, {"mn", "mon"}, {"mr", "mar"}, {"ms", "msa"}, {"mt", "mlt"},
     {"my", "mya"}, {"na", "nau"}, {"nb", "nob"}, {"nd", "nde"}, {"ne", "nep"}, {"ng", "ndo"},
     {"nl", "nld"}, {"nn", "nno"}, {"no", "nor"}, {"nr", "nbl"}, {"nv", "nav"}, {"ny", "nya"},
     {"oc", "oci"}, {"oj", "oji"}, {"om", "orm"}, {"or", "ori"}, {"os", "oss"}, {"pa", "pan"},
     {"pi", "pli"}, {"pl", "pol"}, {"ps", "pus"}, {"pt", "por"}, {"qu", "que"}, {"rm", "roh"},
     {"rn", "run"}, {"ro", "ron"}, {"ru", "rus"}, {"rw", "kin"}, {"sa", "san"}, {"sc", "srd"},
     {"sd", "snd"}, {"se", "sme"}, {"sg", "sag"}, {"sh", "hbs"}, {"si", "sin"}, {"sk", "slk"},
     {"sl", "slv"}, {"sm", "smo"}, {"sn", "sna"}, {"so", "som"}, {"sq", "sqi"}, {"sr", "srp"},
     {"ss", "ssw"}, {"st", "sot"}, {"su", "sun"}, {"sv", "swe"}, {"sw", "swa"}, {"ta", "tam"},
     {"te", "tel"}, {"tg", "tgk"}, {"th", "tha"}, {"ti", "tir"}, {"tk", "tuk"}, {"tl", "tgl"},
     {"tn", "tsn"}, {"to", "ton"}, {"tr", "tur"}, {"ts", "tso"}, {"tt", "tat"}, {"tw", "twi"},
     {"ty", "tah"}, {"ug", "uig"}, {"uk", "ukr"}, {"ur", "urd"}, {"uz", "uzb"}, {"ve", "ven"},
     {"vi", "vie"}, {"vo", "vol"}, {"wa", "wln"}, {"wo", "wol"}, {"xh", "xho"}, {"yi", "yid"},
     {"yo", "yor"}, {"za", "zha"}, {"zh", "zho"}, {"zu", "zul"}}};

}  // namespace

// Matches exactly and in lower case: "EN" sorts before "aa", lands on the first row and gives no
// result. An empty string ends the same way.
std::optional<std::string_view> iso639_1_to_3(std::string_view two) {
  auto it =
      std::lower_bound(kIso639Pairs.begin(), kIso639Pairs.end(), two,
                       [](const auto& pair, std::string_view key) { return pair.first < key; });
  // lower_bound gives the first row not below the key, which need not be a match. "en" lands on
  // its own row and yields "eng"; "eng" lands on "eo" and is refused here; "zz" runs past the last
  // row, so the end check must come before the row is read.
  if (it == kIso639Pairs.end() || it->first != two) return std::nullopt;
  return it->second;
}

// Knows just the one three-letter code each row holds: "deu" gives "de", while "ger" gives
// nothing.
std::optional<std::string_view> iso639_3_to_1(std::string_view three) {
  // A linear scan, because the second column is not in order: "ave" stands before "afr", so a
  // binary search on it would miss entries.
  for (const auto& [two, code] : kIso639Pairs)
    if (code == three) return two;
  return std::nullopt;
}

}  // namespace noru
