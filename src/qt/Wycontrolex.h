// Sort arrows in the column header of a report-style list view: the header paints itself as
// usual, then a picture is drawn beside the caption of the marked column. The marked caption
// keeps the picture's room free, so the arrow never stands over its text.
#pragma once

#include <QPointer>

#include <cstdint>
#include <memory>

class QEvent;
class QHeaderView;
class QLabel;
class QObject;
class QPoint;
class QRect;
class QTreeWidget;
class QWidget;

namespace qt {

class TListViewTool {
public:
    TListViewTool();
    // Hands the header back: it paints without an arrow from then on.
    virtual ~TListViewTool();
    TListViewTool(const TListViewTool&) = delete;
    TListViewTool& operator=(const TListViewTool&) = delete;

    // Starts serving the header of listView (and stops serving any earlier one); no arrow.
    void Attach(QTreeWidget* listView);
    // Marks the header item with index column (-1: none) with the picture that image shows,
    // drawn with transparentColor (red in the lowest byte, 0x00BBGGRR) left out.
    void SetSortArrow(int column, QLabel* image, std::uint32_t transparentColor);

    int Column() const { return FColumn; }
    bool Pressed() const { return FPressed; }

    // The narrowest item in which the caption of column shows whole with a picture pictureWidth
    // wide beside it, in the header's font and its style's margins; 0 without a header.
    int CaptionWidth(int column, int pictureWidth) const;

private:
    class THeaderFilter;
    class THeaderStyle;

    // Where the header's style puts the caption of the item at r.
    QRect LabelRect(int column, const QRect& r) const;
    // The room the picture takes from the caption of section: its width on the marked item.
    int PictureRoom(int section) const;
    void ReleaseHeader();

    // Sees every event of the header's window before the header does.
    bool HeaderWndProc(QEvent* event);
    QRect ItemRect(int column) const;
    // The point is on the marked item itself: not beside the items, not on a divider.
    bool OnMarkedItem(const QPoint& pos) const;
    void DrawArrow();

    QPointer<QTreeWidget> FListView;
    std::unique_ptr<THeaderFilter> FHeaderHook;
    std::unique_ptr<THeaderStyle> FHeaderStyle;
    QPointer<QHeaderView> FHeader;
    QPointer<QWidget> FHeaderWindow;
    bool FPressed = false;
    int FColumn = -1;
    QPointer<QLabel> FImage;
    std::uint32_t FTransparentColor = 0;
    bool FInHeaderPaint = false;
};

} // namespace qt
