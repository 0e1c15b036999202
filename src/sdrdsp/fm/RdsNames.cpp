/*
 * Turns numeric RDS codes into display names by looking them up in constant tables. The programme
 * type, language and area tables are indexed by the code itself, so the order of their rows is
 * part of the data. The open-data table stores its identifiers and is searched. The lookups keep
 * no state and return pointers to string literals, which stay valid for the whole run and must not
 * be freed.
 */
#include "sdrdsp/fm/RdsNames.h"

#include <cstdint>
#include <iterator>

namespace sdrdsp_fm {
namespace {

// Both names of one programme type code, since the two standards use the same number differently:
// code 5 is "Education" in RDS but "Rock" in RBDS.
struct PtyNames {
    const char* rds;
    const char* rbds;
};

constexpr PtyNames kPty[32] = {
    {"None", "None"},
    {"News", "News"},
    {"Current Affairs", "Information"},
    {"Information", "Sports"},
    {"Sport", "Talk"},
    {"Education", "Rock"},
    {"Drama", "Classic Rock"},
    {"Culture", "Adult Hits"},
    {"Science", "Soft Rock"},
    {"Varied", "Top 40"},
    {"Pop Music", "Country"},
    {"Rock Music", "Oldies"},
    {"Easy Listening", "Soft"},
    {"Light Classical", "Nostalgia"},
    {"Serious Classical", "Jazz"},
    {"Other Music", "Classical"},
    {"Weather", "Rhythm and Blues"},
    {"Finance", "Soft Rhythm and Blues"},
    {"Children's Programmes", "Foreign Language"},
    {"Social Affairs", "Religious Music"},
    {"Religion", "Religious Talk"},
    {"Phone-In", "Personality"},
    {"Travel", "Public"},
    {"Leisure", "College"},
    {"Jazz Music", "Spanish Talk"},
    {"Country Music", "Spanish Music"},
    {"National Music", "Hip Hop"},
    {"Oldies Music", "Unassigned"},
    {"Folk Music", "Unassigned"},
    {"Documentary", "Weather"},
    {"Alarm Test", "Emergency Test"},
    {"Alarm", "Emergency"},
};

// Index = language code - 1.
constexpr const char* kLanguages[43] = {
    "Albanian",  "Breton",    "Catalan",       "Croatian",   "Welsh",      "Czech",     "Danish",
    "German",    "English",   "Spanish",       "Esperanto",  "Estonian",   "Basque",    "Faroese",
    "French",    "Frisian",   "Irish",         "Gaelic",     "Galician",   "Icelandic", "Italian",
    "Lappish",   "Latin",     "Latvian",       "Luxembourgish", "Lithuanian", "Hungarian", "Maltese",
    "Dutch",     "Norwegian", "Occitan",       "Polish",     "Portuguese", "Romanian",  "Romansh",
    "Serbian",   "Slovak",    "Slovene",       "Finnish",    "Swedish",    "Turkish",   "Flemish",
    "Walloon",
};

struct OdaApp {
    std::uint16_t aid;
    const char* name;
};

// Searched from the top by identifier, so new rows can go anywhere.
constexpr OdaApp kOda[] = {
    {0x4BD7, "RT+"},
    {0x4BD8, "RT+ (group B)"},
    {0x0093, "DAB cross-reference"},
    {0x6552, "eRT"},
    {0xC563, "ID Logic"},
    {0x6365, "RDS2 station logo"},
    {0xCD46, "TMC"},
    {0xCD47, "TMC"},
};

// Index = bits 11..8 of the PI.
constexpr const char* kAreas[16] = {
    "Local",       "International", "National",    "Supra-regional", "Regional 1",  "Regional 2",
    "Regional 3",  "Regional 4",    "Regional 5",  "Regional 6",     "Regional 7",  "Regional 8",
    "Regional 9",  "Regional 10",   "Regional 11", "Regional 12",
};

}  // namespace

const char* ptyName(int pty, int rbds) {
    // The signed comparison turns away -1, the mark of a type not yet received, before it can
    // index the table.
    if (pty < 0 || pty >= static_cast<int>(std::size(kPty))) {
        return "";
    }
    return rbds == 1 ? kPty[pty].rbds : kPty[pty].rds;
}

const char* languageName(unsigned code) {
    // Code 0 must be refused here, because code - 1 would wrap round to a huge unsigned index.
    // Code 43 is the last one accepted and reads entry 42, "Walloon".
    if (code < 1 || code > std::size(kLanguages)) {
        return "";
    }
    return kLanguages[code - 1];
}

const char* odaName(unsigned aid) {
    for (const OdaApp& app : kOda) {
        if (app.aid == aid) {
            return app.name;
        }
    }
    return "";
}

// The mask keeps the index within 0 to 15, so no range check is needed: 0xD318 gives 3,
// "Supra-regional".
const char* areaCoverageName(unsigned pi) { return kAreas[(pi >> 8) & 15]; }

}  // namespace sdrdsp_fm
