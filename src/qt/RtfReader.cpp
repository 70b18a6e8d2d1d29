#include "RtfReader.h"

#include "qt/Forms.h"

#include <QByteArray>
#include <QHash>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include <vector>

namespace {

// The code page a font's character set stands for (RTF \fcharset values).
int CharsetCodePage(int charset) {
    switch (charset) {
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    default: return 1252;
    }
}

QByteArray CodePageName(int codePage) {
    switch (codePage) {
    // GB18030 is a superset of GBK that also decodes the bytes Windows added to code page 936.
    case 936: return "GB18030";
    case 950: return "Big5";
    case 932: return "Shift_JIS";
    case 949: return "windows-949";
    case 65001: return "UTF-8";
    default: return "windows-" + QByteArray::number(codePage);
    }
}

// The Song faces of a Chinese system are not on a Linux desktop; stand in the nearest ones.
QStringList FontFamilies(const QString& name) {
    static const QStringList kSong{QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("新宋体"),
                                   QStringLiteral("NSimSun")};
    QStringList families{name};
    if (kSong.contains(name, Qt::CaseInsensitive))
        families += qt::SongFont(12).families();
    return families;
}

enum class TDest { Text, FontTable, Skip };

struct TState {
    TDest Dest = TDest::Text;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    int Font = -1;
    int HalfPoints = 24;
    int Uc = 1;
    Qt::Alignment Align = Qt::AlignLeft;
};

struct TFont {
    QString Name;
    int CodePage = 0; // 0: the document's
};

class TReader {
public:
    TReader(const QByteArray& rtf, QTextDocument& doc) : FRtf(rtf), FCursor(&doc) {}

    void Run() {
        while (FPos < FRtf.size()) {
            const char c = FRtf[FPos++];
            switch (c) {
            case '{':
                FlushText();
                FStack.push_back(State());
                break;
            case '}':
                FlushText();
                FSkip = 0;
                if (State().Dest == TDest::FontTable)
                    EndFontEntry();
                if (FStack.size() > 1)
                    FStack.pop_back();
                break;
            case '\\':
                ControlWord();
                break;
            case '\r':
            case '\n':
                break;
            default:
                Byte(c);
                break;
            }
        }
        FlushText();
    }

private:
    TState& State() { return FStack.back(); }

    void ControlWord() {
        if (FPos >= FRtf.size())
            return;
        const char c = FRtf[FPos];
        if (!IsLetter(c)) {
            ++FPos;
            ControlSymbol(c);
            return;
        }
        QByteArray word;
        while (FPos < FRtf.size() && IsLetter(FRtf[FPos]) && word.size() < 32)
            word += FRtf[FPos++];
        bool hasParam = false;
        bool negative = false;
        long long param = 0;
        if (FPos < FRtf.size() && FRtf[FPos] == '-' && FPos + 1 < FRtf.size() && IsDigit(FRtf[FPos + 1])) {
            negative = true;
            ++FPos;
        }
        int digits = 0;
        while (FPos < FRtf.size() && IsDigit(FRtf[FPos])) {
            if (digits++ < 10)
                param = param * 10 + (FRtf[FPos] - '0');
            hasParam = true;
            ++FPos;
        }
        if (negative)
            param = -param;
        if (FPos < FRtf.size() && FRtf[FPos] == ' ')
            ++FPos;
        Word(word, hasParam, static_cast<int>(param));
    }

    void ControlSymbol(char c) {
        switch (c) {
        case '\'': {
            // Two hexadecimal digits; an escape cut short or spoilt yields no byte, and the
            // digits it has are not text either.
            int value = 0;
            int digits = 0;
            while (digits < 2 && FPos < FRtf.size() && IsHexDigit(FRtf[FPos])) {
                value = value * 16 + HexValue(FRtf[FPos++]);
                ++digits;
            }
            if (digits == 2)
                Byte(static_cast<char>(value));
            break;
        }
        case '\\':
        case '{':
        case '}':
            Byte(c);
            break;
        case '~':
            Unicode(0x00A0);
            break;
        case '_':
            Unicode(0x2011);
            break;
        case '*':
            // An optional destination: none of them is one this reader shows.
            FlushText();
            State().Dest = TDest::Skip;
            break;
        case '\r':
        case '\n':
            Paragraph();
            break;
        default:
            // \- (optional hyphen), \| and the rest show nothing.
            break;
        }
    }

    void Word(const QByteArray& w, bool hasParam, int param) {
        TState& s = State();
        static const QList<QByteArray> kSkipped{
            "colortbl", "stylesheet", "info",      "pict",     "object",     "header",     "headerl",
            "headerr",  "headerf",    "footer",    "footerl",  "footerr",    "footerf",    "footnote",
            "fldinst",  "xe",         "tc",        "listtable", "listoverridetable", "rsidtbl", "generator",
            "themedata", "colorschememapping", "datastore", "latentstyles", "filetbl", "revtbl", "bkmkstart",
            "bkmkend"};
        if (w == "bin") {
            FlushText();
            FPos += hasParam && param > 0 ? param : 0;
            return;
        }
        if (s.Dest == TDest::Skip)
            return;
        if (kSkipped.contains(w)) {
            FlushText();
            s.Dest = TDest::Skip;
            return;
        }
        if (w == "fonttbl") {
            FlushText();
            s.Dest = TDest::FontTable;
            return;
        }
        if (s.Dest == TDest::FontTable) {
            if (w == "f" && hasParam) {
                EndFontEntry();
                FFontEntry = param;
                FFontName.clear();
            } else if (w == "fcharset" && hasParam && FFontEntry >= 0) {
                FFonts[FFontEntry].CodePage = CharsetCodePage(param);
            } else if (w == "cpg" && hasParam && FFontEntry >= 0) {
                FFonts[FFontEntry].CodePage = param;
            }
            return;
        }
        if (w == "ansicpg" && hasParam) {
            FCodePage = param;
        } else if (w == "deff" && hasParam) {
            FDefaultFont = param;
        } else if (w == "par") {
            Paragraph();
        } else if (w == "line") {
            Unicode(QChar::LineSeparator);
        } else if (w == "tab") {
            Unicode('\t');
        } else if (w == "u" && hasParam) {
            Unicode(static_cast<char16_t>(param < 0 ? param + 65536 : param));
            FSkip = s.Uc;
        } else if (w == "uc" && hasParam) {
            s.Uc = param < 0 ? 0 : param;
        } else if (w == "lquote") {
            Unicode(0x2018);
        } else if (w == "rquote") {
            Unicode(0x2019);
        } else if (w == "ldblquote") {
            Unicode(0x201C);
        } else if (w == "rdblquote") {
            Unicode(0x201D);
        } else if (w == "emdash") {
            Unicode(0x2014);
        } else if (w == "endash") {
            Unicode(0x2013);
        } else if (w == "bullet") {
            Unicode(0x2022);
        } else if (w == "b" || w == "i" || w == "ul" || w == "ulnone" || w == "fs" || w == "f" || w == "plain") {
            FlushText();
            const bool on = !hasParam || param != 0;
            if (w == "b")
                s.Bold = on;
            else if (w == "i")
                s.Italic = on;
            else if (w == "ul")
                s.Underline = on;
            else if (w == "ulnone")
                s.Underline = false;
            else if (w == "fs" && hasParam && param > 0)
                s.HalfPoints = param;
            else if (w == "f" && hasParam)
                s.Font = param;
            else if (w == "plain") {
                s.Bold = s.Italic = s.Underline = false;
                s.HalfPoints = 24;
                s.Font = -1;
            }
        } else if (w == "pard") {
            s.Align = Qt::AlignLeft;
        } else if (w == "ql" || w == "qc" || w == "qr" || w == "qj") {
            s.Align = w == "qc" ? Qt::AlignHCenter : w == "qr" ? Qt::AlignRight : w == "qj" ? Qt::AlignJustify
                                                                                         : Qt::AlignLeft;
        }
        // Every other word (\rtf, \ansi, \viewkind, \lang, \deflang, \f-families, ...) changes
        // nothing that is shown.
    }

    void Byte(char c) {
        if (FSkip > 0) {
            --FSkip;
            return;
        }
        switch (State().Dest) {
        case TDest::Skip:
            return;
        case TDest::FontTable:
            if (c == ';')
                EndFontEntry();
            else
                FFontName += c;
            return;
        case TDest::Text:
            // Bytes of one character must be decoded together, so they wait for the next
            // thing that is not a byte.
            if (!FBytes.isEmpty() && FBytesCodePage != TextCodePage())
                DecodeBytes();
            if (FBytes.isEmpty())
                FBytesCodePage = TextCodePage();
            FBytes += c;
            return;
        }
    }

    void Unicode(char16_t unit) {
        if (State().Dest != TDest::Text)
            return;
        DecodeBytes();
        FText += QChar(unit);
    }

    int TextCodePage() const {
        const int font = FStack.back().Font >= 0 ? FStack.back().Font : FDefaultFont;
        const auto it = FFonts.constFind(font);
        if (it != FFonts.constEnd() && it->CodePage != 0)
            return it->CodePage;
        return FCodePage;
    }

    void DecodeBytes() {
        if (FBytes.isEmpty())
            return;
        QStringDecoder decoder(CodePageName(FBytesCodePage).constData());
        if (!decoder.isValid())
            decoder = QStringDecoder(QStringDecoder::Latin1);
        FText += QString(decoder.decode(FBytes));
        FBytes.clear();
    }

    void EndFontEntry() {
        if (FFontEntry < 0)
            return;
        QStringDecoder decoder(CodePageName(FFonts[FFontEntry].CodePage ? FFonts[FFontEntry].CodePage : FCodePage)
                                   .constData());
        const QString name = decoder.isValid() ? QString(decoder.decode(FFontName)) : QString::fromLatin1(FFontName);
        if (!name.trimmed().isEmpty())
            FFonts[FFontEntry].Name = name.trimmed();
        FFontName.clear();
        FFontEntry = -1;
    }

    QTextCharFormat CharFormat() const {
        const TState& s = FStack.back();
        QTextCharFormat f;
        const int font = s.Font >= 0 ? s.Font : FDefaultFont;
        const auto it = FFonts.constFind(font);
        if (it != FFonts.constEnd() && !it->Name.isEmpty())
            f.setFontFamilies(FontFamilies(it->Name));
        f.setFontPointSize(s.HalfPoints / 2.0);
        f.setFontWeight(s.Bold ? QFont::Bold : QFont::Normal);
        f.setFontItalic(s.Italic);
        f.setFontUnderline(s.Underline);
        return f;
    }

    void OpenBlock() {
        QTextBlockFormat block;
        block.setAlignment(FStack.back().Align);
        if (FNeedBlock)
            FCursor.insertBlock(block, CharFormat());
        else
            FCursor.setBlockFormat(block);
        if (!FStarted)
            FCursor.setBlockCharFormat(CharFormat());
        FStarted = true;
        FNeedBlock = false;
    }

    void FlushText() {
        DecodeBytes();
        if (FText.isEmpty())
            return;
        if (FNeedBlock || !FStarted)
            OpenBlock();
        FCursor.insertText(FText, CharFormat());
        FText.clear();
    }

    void Paragraph() {
        if (State().Dest != TDest::Text)
            return;
        FlushText();
        // The paragraph just ended had no text: it still stands as an empty line.
        if (FNeedBlock || !FStarted)
            OpenBlock();
        FNeedBlock = true;
    }

    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
    static bool IsHexDigit(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static int HexValue(char c) { return IsDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

    const QByteArray& FRtf;
    qsizetype FPos = 0;
    QTextCursor FCursor;
    std::vector<TState> FStack{TState()};
    QHash<int, TFont> FFonts;
    int FCodePage = 1252;
    int FDefaultFont = 0;
    int FFontEntry = -1;
    QByteArray FFontName;
    QByteArray FBytes;
    int FBytesCodePage = 1252;
    QString FText;
    int FSkip = 0;
    bool FNeedBlock = false;
    bool FStarted = false;
};

} // namespace

bool ReadRtf(const QByteArray& rtf, QTextDocument& doc) {
    doc.clear();
    if (!rtf.startsWith("{\\rtf"))
        return false;
    TReader reader(rtf, doc);
    reader.Run();
    return true;
}
