/*
 * A frameless Qt window that paints its own white face and black outline and builds its own
 * caption row: icon, header slot, stretch, buttons, with a centred title stretched across the
 * whole caption. Moving and resizing go through HitTest, and presses hand the result to the window
 * system's move or resize. Maximising is done here by saving and setting geometry, tracked in the
 * maximized flag rather than Qt's window state. Content and header widgets are swapped into their
 * own layouts. ShowDialog runs the window modally in a nested event loop that Accept, Cancel or
 * any close ends.
 */
#include "UI/Windows/CustomWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

namespace Olvren::UI
{
    namespace
    {
        // The caption row height, also used as the side of each square caption button.
        constexpr int CaptionHeight = 25;
        // The width in pixels of the resize band inside the 1-pixel outline; the layout margins of
        // 1 + BorderWidth keep children off both.
        constexpr int BorderWidth = 2;

        QToolButton* MakeCaptionButton(QWidget* parent, const QString& glyph, const QString& tip)
        {
            auto* button = new QToolButton(parent);
            button->setText(glyph);
            button->setToolTip(tip);
            button->setFixedSize(CaptionHeight, CaptionHeight);
            button->setFocusPolicy(Qt::NoFocus);
            button->setAutoRaise(true);
            button->setStyleSheet(QStringLiteral(
                "QToolButton { color: #FF999999; border: none; background: transparent; font-size: 14px; }"
                "QToolButton:hover { color: #FF666666; background: #FFE5E5E5; }"
                "QToolButton:pressed { color: #FFCCCCCC; background: #FFE5E5E5; }"));
            return button;
        }

        // Non-border hits map to an empty edge set, which mousePressEvent reads as "move" instead
        // of "resize".
        Qt::Edges EdgesOf(int hit)
        {
            switch (hit)
            {
            case CustomWindow::HitLeft:
                return Qt::LeftEdge;
            case CustomWindow::HitRight:
                return Qt::RightEdge;
            case CustomWindow::HitTop:
                return Qt::TopEdge;
            case CustomWindow::HitBottom:
                return Qt::BottomEdge;
            case CustomWindow::HitTopLeft:
                return Qt::TopEdge | Qt::LeftEdge;
            case CustomWindow::HitTopRight:
                return Qt::TopEdge | Qt::RightEdge;
            case CustomWindow::HitBottomLeft:
                return Qt::BottomEdge | Qt::LeftEdge;
            case CustomWindow::HitBottomRight:
                return Qt::BottomEdge | Qt::RightEdge;
            default:
                return {};
            }
        }

        Qt::CursorShape CursorOf(int hit)
        {
            switch (hit)
            {
            case CustomWindow::HitLeft:
            case CustomWindow::HitRight:
                return Qt::SizeHorCursor;
            case CustomWindow::HitTop:
            case CustomWindow::HitBottom:
                return Qt::SizeVerCursor;
            case CustomWindow::HitTopLeft:
            case CustomWindow::HitBottomRight:
                return Qt::SizeFDiagCursor;
            case CustomWindow::HitTopRight:
            case CustomWindow::HitBottomLeft:
                return Qt::SizeBDiagCursor;
            default:
                return Qt::ArrowCursor;
            }
        }
    }

    CustomWindow::CustomWindow(QWidget* parent) : QWidget(parent)
    {
        // Called before any children exist; isVisible() is false here, so UpdateFlags does not
        // show the window.
        UpdateFlags();
        setAttribute(Qt::WA_StyledBackground, false);
        // Tracking delivers moves with no button held, which mouseMoveEvent needs to switch the
        // resize cursor.
        setMouseTracking(true);
        QFont font = this->font();
        font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("Noto Sans CJK SC"), font.family()});
        setFont(font);
        QPalette palette = this->palette();
        palette.setColor(QPalette::Window, Qt::white);
        setPalette(palette);

        auto* root = new QVBoxLayout(this);
        root->setContentsMargins(1 + BorderWidth, 1 + BorderWidth, 1 + BorderWidth, 1 + BorderWidth);
        root->setSpacing(4);

        caption = new QWidget(this);
        caption->setObjectName(QStringLiteral("HEADER"));
        caption->setFixedHeight(CaptionHeight);
        // The filter lets eventFilter stretch the title over the caption whenever the caption is
        // resized.
        caption->installEventFilter(this);

        // The title is a caption child outside the caption layout, so it centres across the full
        // caption width; being transparent for mouse events, presses on it go to the window's own
        // handlers.
        title = new QLabel(caption);
        title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        QFont titleFont = font;
        titleFont.setBold(true);
        titleFont.setPointSizeF(11.25); // 15 pixels at 96 dpi
        title->setFont(titleFont);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);

        auto* captionLayout = new QHBoxLayout(caption);
        captionLayout->setContentsMargins(0, 0, 0, 0);
        captionLayout->setSpacing(0);
        icon = new QLabel(caption);
        icon->setObjectName(QStringLiteral("ICON"));
        icon->setFixedSize(24, 24);
        icon->setScaledContents(true);
        captionLayout->addWidget(icon);
        headerLayout = new QHBoxLayout();
        headerLayout->setContentsMargins(0, 0, 0, 0);
        captionLayout->addLayout(headerLayout);
        captionLayout->addStretch(1);
        minimizeButton = MakeCaptionButton(caption, QStringLiteral("\u2014"), QStringLiteral("最小化"));
        maximizeButton = MakeCaptionButton(caption, QStringLiteral("\u2610"), QStringLiteral("最大化"));
        closeButton = MakeCaptionButton(caption, QStringLiteral("\u2715"), QStringLiteral("关闭"));
        captionLayout->addWidget(minimizeButton);
        captionLayout->addWidget(maximizeButton);
        captionLayout->addWidget(closeButton);
        connect(minimizeButton, &QToolButton::clicked, this, &CustomWindow::Minimize);
        connect(maximizeButton, &QToolButton::clicked, this, &CustomWindow::Maximize);
        connect(closeButton, &QToolButton::clicked, this, &CustomWindow::Close);
        // Lowering the title puts it beneath the icon and buttons, so it never covers them where
        // they overlap.
        title->lower();

        root->addWidget(caption);
        // The body takes all the height the caption leaves, whatever the content's size policy.
        auto* body = new QWidget(this);
        body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        contentLayout = new QVBoxLayout(body);
        contentLayout->setContentsMargins(0, 0, 0, 0);
        root->addWidget(body, 1);

        setWindowIcon(QApplication::windowIcon());
        UpdateButtons();
    }

    // Passing the current widget does nothing; the previous widget is removed and deleted later,
    // and nullptr only removes. SetHeader works the same way on the header slot.
    void CustomWindow::SetContent(QWidget* widget)
    {
        if (content == widget)
            return;
        if (content)
        {
            contentLayout->removeWidget(content);
            content->deleteLater();
        }
        content = widget;
        if (content)
            contentLayout->addWidget(content);
    }

    void CustomWindow::SetHeader(QWidget* widget)
    {
        if (header == widget)
            return;
        if (header)
        {
            headerLayout->removeWidget(header);
            header->deleteLater();
        }
        header = widget;
        if (header)
            headerLayout->addWidget(header);
    }

    // Always refreshes the buttons, even when the value is unchanged.
    void CustomWindow::SetCanResize(bool value)
    {
        canResize = value;
        UpdateButtons();
    }

    void CustomWindow::SetShowInTaskbar(bool value)
    {
        if (showInTaskbar == value)
            return;
        showInTaskbar = value;
        UpdateFlags();
        UpdateButtons();
    }

    // Qt::Tool keeps the window off the taskbar. setWindowFlags hides a visible widget, so a
    // window that was shown is shown again.
    void CustomWindow::UpdateFlags()
    {
        Qt::WindowFlags flags = Qt::Window | Qt::FramelessWindowHint;
        if (!showInTaskbar)
            flags |= Qt::Tool;
        const bool wasVisible = isVisible();
        setWindowFlags(flags);
        if (wasVisible)
            show();
    }

    void CustomWindow::UpdateButtons()
    {
        // Minimise is offered only on resizable taskbar windows, the same condition Minimize()
        // checks.
        minimizeButton->setVisible(canResize && showInTaskbar);
        maximizeButton->setVisible(canResize);
        maximizeButton->setText(maximized ? QStringLiteral("\u2750") : QStringLiteral("\u2610"));
        maximizeButton->setToolTip(maximized ? QStringLiteral("还原") : QStringLiteral("最大化"));
    }

    void CustomWindow::Close()
    {
        close();
    }

    void CustomWindow::Minimize()
    {
        if (canResize && showInTaskbar)
            showMinimized();
    }

    // normalGeometry is saved on the way in and restored on the way out; if the window is moved or
    // resized while maximised, that change is lost on restore.
    void CustomWindow::Maximize()
    {
        if (!canResize)
            return;
        if (maximized)
        {
            maximized = false;
            if (normalGeometry.isValid())
                setGeometry(normalGeometry);
        }
        else
        {
            normalGeometry = geometry();
            maximized = true;
            // A window that has no screen yet is maximised on the primary screen; with no screen
            // at all, only the flag and buttons change.
            const QScreen* screen = this->screen() ? this->screen() : QApplication::primaryScreen();
            if (screen)
                setGeometry(MaximizedGeometry(screen->availableGeometry()));
        }
        UpdateButtons();
    }

    void CustomWindow::Accept()
    {
        dialogResult = true;
        emit Accepted();
        close();
    }

    void CustomWindow::Cancel()
    {
        dialogResult = false;
        emit Cancelled();
        close();
    }

    bool CustomWindow::ShowDialog()
    {
        // The result is cleared so that a close through the caption button or Close() counts as
        // not accepted.
        dialogResult.reset();
        setWindowModality(Qt::ApplicationModal);
        if (QWidget* owner = parentWidget())
        {
            // adjustSize fixes the size first, so the centring below uses the final width and
            // height over the owner's top-level frame.
            adjustSize();
            const QRect area = owner->window()->frameGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
        // If the window is deleted while the loop runs, self becomes null and the method returns
        // false without touching members.
        QPointer<CustomWindow> self(this);
        QEventLoop loop;
        // Closing hides the window; the loop ends then, or when the window goes away.
        connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        // Quits the loop on Hide, which close() causes; returning false lets the event still reach
        // the window.
        struct HideWatcher : QObject
        {
            QEventLoop* loop;
            explicit HideWatcher(QEventLoop* loop) : loop(loop) {}
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Hide)
                    loop->quit();
                return false;
            }
        } watcher(&loop);
        installEventFilter(&watcher);
        show();
        // If show() left the window hidden, the loop is skipped, because nothing would ever quit
        // it.
        if (isVisible())
            loop.exec(QEventLoop::DialogExec);
        if (!self)
            return false;
        removeEventFilter(&watcher);
        setWindowModality(Qt::NonModal);
        return dialogResult.value_or(false);
    }

    QRect CustomWindow::MaximizedGeometry(const QRect& workArea)
    {
        // Example: a work area of (0, 0, 1920, 1040) gives (1, 1, 1918, 1038).
        return QRect(workArea.left() + 1, workArea.top() + 1, workArea.width() - 2, workArea.height() - 2);
    }

    // Left and right are tested first, so corners come from those branches. With BorderWidth 2 and
    // height 400, rows 0 and 1 are top and rows 398 and 399 are bottom. Interior points give
    // HitNowhere, which is 0.
    int CustomWindow::BorderHitTest(const QSize& size, const QPoint& p)
    {
        const int w = size.width(), h = size.height(), x = p.x(), y = p.y();
        if (x < BorderWidth)
            return y < BorderWidth ? HitTopLeft : h - y <= BorderWidth ? HitBottomLeft : HitLeft;
        if (w - x <= BorderWidth)
            return y < BorderWidth ? HitTopRight : h - y <= BorderWidth ? HitBottomRight : HitRight;
        if (y < BorderWidth)
            return HitTop;
        if (h - y <= BorderWidth)
            return HitBottom;
        return HitNowhere;
    }

    int CustomWindow::HitTest(const QPoint& p) const
    {
        // Borders count only on a resizable, normal, unminimised window; a zero result falls
        // through to the child tests.
        if (canResize && !maximized && !isMinimized())
            if (const int hit = BorderHitTest(size(), p))
                return hit;
        // The deepest child under the point decides: the icon gives the system menu, while buttons
        // and header widgets give HitClient.
        const QWidget* hit = childAt(p);
        if (hit == icon)
            return HitSystemMenu;
        if (hit == caption || hit == title)
            return HitCaption;
        // A point inside the caption's rectangle with no child under it is still caption.
        if (!hit && caption->geometry().contains(p))
            return HitCaption;
        return HitClient;
    }

    void CustomWindow::paintEvent(QPaintEvent*)
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.setPen(Qt::black);
        // The rectangle is shrunk by one so the 1-pixel outline lands on the last column and row
        // instead of outside the widget.
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }

    void CustomWindow::mousePressEvent(QMouseEvent* event)
    {
        if (event->button() != Qt::LeftButton)
        {
            QWidget::mousePressEvent(event);
            return;
        }
        // Presses that reach the window itself (the caption's empty area, margins, labels) drag it.
        const int hit = HitTest(event->position().toPoint());
        QWindow* window = windowHandle();
        if (window)
        {
            if (const Qt::Edges edges = EdgesOf(hit))
                window->startSystemResize(edges);
            else if (!maximized)
                window->startSystemMove();
        }
        event->accept();
    }

    void CustomWindow::mouseMoveEvent(QMouseEvent* event)
    {
        if (!(event->buttons() & Qt::LeftButton))
        {
            // The cursor is only updated while the left button is up, so it does not change in the
            // middle of a drag.
            const int hit = canResize && !maximized ? BorderHitTest(size(), event->position().toPoint()) : HitNowhere;
            setCursor(CursorOf(hit));
        }
        QWidget::mouseMoveEvent(event);
    }

    void CustomWindow::mouseDoubleClickEvent(QMouseEvent* event)
    {
        // A double click on the caption toggles maximise; on other parts it goes to QWidget.
        if (event->button() == Qt::LeftButton && HitTest(event->position().toPoint()) == HitCaption)
        {
            Maximize();
            event->accept();
            return;
        }
        QWidget::mouseDoubleClickEvent(event);
    }

    void CustomWindow::keyPressEvent(QKeyEvent* event)
    {
        // Keypad is allowed alone so that the keypad Enter key accepts; any other modifier passes
        // the key on.
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier)
        {
            // Dialog keys take precedence: Esc then cancels (result false, Cancelled emitted)
            // instead of merely closing.
            if (event->key() == Qt::Key_Escape && (dialogKeys || escapeCloses))
            {
                if (dialogKeys)
                    Cancel();
                else
                    Close();
                event->accept();
                return;
            }
            if (dialogKeys && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter))
            {
                Accept();
                event->accept();
                return;
            }
        }
        QWidget::keyPressEvent(event);
    }

    void CustomWindow::changeEvent(QEvent* event)
    {
        // The title label mirrors windowTitle, and the icon label holds a 24 x 24 pixmap of the
        // window icon, emptied when the icon is null.
        if (event->type() == QEvent::WindowTitleChange)
            title->setText(windowTitle());
        else if (event->type() == QEvent::WindowIconChange)
        {
            const QIcon windowIcon = this->windowIcon();
            icon->setPixmap(windowIcon.isNull() ? QPixmap() : windowIcon.pixmap(24, 24));
        }
        QWidget::changeEvent(event);
    }

    bool CustomWindow::eventFilter(QObject* watched, QEvent* event)
    {
        if (watched == caption && event->type() == QEvent::Resize)
            title->setGeometry(caption->rect());
        return QWidget::eventFilter(watched, event);
    }
}
