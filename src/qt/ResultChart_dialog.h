// The chart dialog of the main window: the finished test's answering servers as horizontal
// bars, drawn with QPainter from the toolkit-free chart of model/ResultChart.h, and saved as PNG.
#pragma once

#include "candidates/DNSItem.h"
#include "model/ChartLayout.h"
#include "model/ResultChart.h"

#include <QDialog>
#include <QImage>
#include <QWidget>

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;

// The chart in the widget's font; every size follows from the font's height, so a larger font
// or a higher scale stays readable and nothing is cut.
class TChartCanvas : public QWidget {
    Q_OBJECT

public:
    explicit TChartCanvas(QWidget* owner = nullptr);
    void SetChart(TResultChart chart);
    const TResultChart& Chart() const { return FChart; }
    // The whole chart: the canvas keeps this size.
    QSize sizeHint() const override;
    // The whole chart drawn on white, at scale device pixels per pixel (2 at 200 %).
    QImage Render(qreal scale) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    TChartLayout Layout() const;
    void Paint(QPainter& painter) const;

    TResultChart FChart;
};

class TfrmResultChart : public QDialog {
    Q_OBJECT

public:
    // items: the records of the finished test; owner's font is the dialog's.
    explicit TfrmResultChart(const std::vector<TDNSItem>& items, QWidget* owner = nullptr);

    // The chart as it shows now, at the screen's scale, as a PNG file; false when it could not
    // be written.
    bool SaveImage(const QString& path) const;

    QComboBox* cboLimit = nullptr;
    TChartCanvas* imgChart = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnClose = nullptr;

public slots:
    void cboLimitChange();
    void btnSaveClick();

private:
    std::vector<TDNSItem> FItems;
    QScrollArea* FScroll = nullptr;
};
