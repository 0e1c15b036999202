// Display names of the codes an RDS station sends: programme type, language,
// open-data application and the coverage area of a PI code. Unknown codes
// give the empty string, never null.
#pragma once

namespace sdrdsp_fm {

// The North American (RBDS) name when rbds is exactly 1, else the RDS name.
const char* ptyName(int pty, int rbds);

// Language codes 1 to 43.
const char* languageName(unsigned code);

// The application behind an open-data application identifier.
const char* odaName(unsigned aid);

// The coverage area in bits 11..8 of a PI code.
const char* areaCoverageName(unsigned pi);

}  // namespace sdrdsp_fm
