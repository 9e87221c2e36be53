#pragma once

#include <optional>

#include <QWidget>

class QLabel;
class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace Olvren::UI
{
    // A borderless window that draws its own caption: the icon, a header (such as a menu), the
    // title and the minimise, maximise and close buttons. Every window of the program is one.
    class CustomWindow : public QWidget
    {
        Q_OBJECT
        Q_PROPERTY(bool CanResize READ CanResize WRITE SetCanResize)

    public:
        // Win32 hit-test values of the resize borders.
        enum HitTestResult
        {
            HitNowhere = 0,
            HitClient = 1,
            HitCaption = 2,
            HitSystemMenu = 3,
            HitLeft = 10,
            HitRight = 11,
            HitTop = 12,
            HitTopLeft = 13,
            HitTopRight = 14,
            HitBottom = 15,
            HitBottomLeft = 16,
            HitBottomRight = 17,
        };

        explicit CustomWindow(QWidget* parent = nullptr);

        void SetContent(QWidget* content);
        QWidget* Content() const noexcept { return content; }
        void SetHeader(QWidget* header);
        QWidget* Header() const noexcept { return header; }

        bool CanResize() const noexcept { return canResize; }
        void SetCanResize(bool value);
        void SetShowInTaskbar(bool value);
        bool ShowInTaskbar() const noexcept { return showInTaskbar; }
        // Esc closes the window (the log).
        void SetEscapeCloses(bool value) noexcept { escapeCloses = value; }
        // Esc cancels and Enter accepts (the dialogs).
        void SetDialogKeys(bool value) noexcept { dialogKeys = value; }

        void Close();
        void Minimize();
        // Maximised becomes normal; any other state becomes maximised.
        void Maximize();
        void Accept();
        void Cancel();

        std::optional<bool> DialogResult() const noexcept { return dialogResult; }
        // Shows the window modally, centred on its parent; true when it was accepted.
        bool ShowDialog();

        // A maximised window covers the work area less one pixel on every side.
        static QRect MaximizedGeometry(const QRect& workArea);
        // Which resize border of a normal window of size holds the client point p (2 pixels wide).
        static int BorderHitTest(const QSize& size, const QPoint& p);
        // The full hit test: borders (when resizable and normal), then the icon and the header's
        // own background, else the client area.
        int HitTest(const QPoint& p) const;

    signals:
        void Accepted();
        void Cancelled();

    protected:
        void paintEvent(QPaintEvent* event) override;
        void mousePressEvent(QMouseEvent* event) override;
        void mouseMoveEvent(QMouseEvent* event) override;
        void mouseDoubleClickEvent(QMouseEvent* event) override;
        void keyPressEvent(QKeyEvent* event) override;
        void changeEvent(QEvent* event) override;
        bool eventFilter(QObject* watched, QEvent* event) override;

    private:
        void UpdateButtons();
        void UpdateFlags();

        bool canResize = true;
        bool showInTaskbar = true;
        bool escapeCloses = false;
        bool dialogKeys = false;
        std::optional<bool> dialogResult;
        QRect normalGeometry;
        bool maximized = false;

        QWidget* caption;
        QLabel* icon;
        QLabel* title;
        QHBoxLayout* headerLayout;
        QWidget* header = nullptr;
        QToolButton* minimizeButton;
        QToolButton* maximizeButton;
        QToolButton* closeButton;
        QVBoxLayout* contentLayout;
        QWidget* content = nullptr;
    };
}
