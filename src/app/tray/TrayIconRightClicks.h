#pragma once

#include <QObject>
#include <QRect>

#include <functional>

class QMenu;

namespace stashbin {

// Opens the tray icon's context menu for a right click that Qt turned into a
// double click.
//
// Qt takes a press that follows the previous one within the double-click
// interval for a double click and, on the X11 tray (XEmbed), hands the icon's
// widget a double-click event in place of the press; that widget opens its
// menu on a right press only, so the second of two quick right clicks on the
// icon (a right click, Escape, a right click) would open nothing. Installed on
// the application, this filter takes a right-button double click inside
// `iconGeometry()` (global coordinates; empty when the tray does not say
// where its icon is) that does not go to `menu` itself, and opens `menu`
// there, as the press would have. Every other event passes untouched.
//
// Holds `menu` by reference; it must outlive the filter. Main thread only.
class TrayIconRightClicks final : public QObject {
    Q_OBJECT

public:
    TrayIconRightClicks(QMenu& menu, std::function<QRect()> iconGeometry,
                        QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QMenu& menu_;
    std::function<QRect()> iconGeometry_;
};

}  // namespace stashbin
