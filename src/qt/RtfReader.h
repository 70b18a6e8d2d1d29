// A reader for the small part of RTF that the program's own rich texts use, in place of the
// rich-text label of the original: groups, the font table, code pages (\ansicpg, \fcharset)
// with \'hh byte escapes, \uN, \b \i \ul and their ends, \fs, \f, \plain, \par, \pard, \line,
// \tab, \qc \qr \qj. Other control words are passed over, and so is every destination it does
// not know.
#pragma once

class QByteArray;
class QTextDocument;

// Replaces the content of doc with the text of rtf. False, with doc left empty, when rtf is no
// RTF text (it must begin with "{\rtf").
bool ReadRtf(const QByteArray& rtf, QTextDocument& doc);
