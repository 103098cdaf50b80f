#include "MainPopover.h"

#include "ClipListModel.h"
#include "ClipRow.h"
#include "HistoryService.h"
#include "ImageRow.h"
#include "KeyCaptureView.h"
#include "PasteRunner.h"
#include "PopoverFooter.h"
#include "PopoverStyle.h"
#include "SearchBar.h"
#include "TabBar.h"
#include "ThumbnailCache.h"

#include <QEasingCurve>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace stashbin {

namespace {

constexpr int kScrollAnimationMs = 100;
constexpr int kMessagePadding = 12;

// The key as PopoverState reads it.
KeyPress keyPressOf(const QKeyEvent& event) {
    return {event.key(), event.modifiers(), event.text(), event.nativeScanCode()};
}

}  // namespace

MainPopover::MainPopover(HistoryService& history, Pasteboard& pasteboard,
                         std::function<void()> dismissAction, Clock clock,
                         ThumbnailCache* thumbnails, QWidget* parent,
                         std::chrono::milliseconds copyDeadline, PasteRunner* paster)
    : QWidget(parent),
      history_(history),
      state_(history),
      clock_(std::move(clock)),
      imageFiles_(history.imagesDirectory()),
      ownThumbnails_(thumbnails != nullptr
                         ? nullptr
                         : std::make_unique<ThumbnailCache>(imageFiles_, ImageRow::kThumbnailSide,
                                                            ImageRow::kCornerRadius)),
      thumbnails_(thumbnails != nullptr ? thumbnails : ownThumbnails_.get()),
      copyBack_(history, pasteboard, imageFiles_, std::move(dismissAction), copyDeadline),
      paster_(paster) {
    // Only a cache made here is told of removed images by this class; one passed in gets no such
    // connection here.
    if (ownThumbnails_) {
        connect(&history_, &HistoryService::imagesRemoved, ownThumbnails_.get(),
                &ThumbnailCache::forget);
    }
    buildWidgets();
}

// Defaulted here, where ThumbnailCache is a complete type, as deleting it through the owning
// pointer requires.
MainPopover::~MainPopover() = default;

void MainPopover::buildWidgets() {
    setFixedSize(kSize);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    keyHandler_ = new KeyCaptureView(this);
    keyHandler_->setObjectName(QStringLiteral("keyHandler"));
    keyHandler_->setOnKeyDown([this](QKeyEvent* event) { return handleKey(event); });

    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QStringList tabLabels;
    for (ClipTab tab : kAllClipTabs) {
        tabLabels.append(tabLabel(tab));
    }
    tabBar_ = new TabBar(tabLabels, content_);
    // The labels were appended in the order of kAllClipTabs, so the index of a pressed tab is also
    // its index in that array.
    connect(tabBar_, &TabBar::pressed, this,
            [this](int index) { state_.pressTab(kAllClipTabs[static_cast<std::size_t>(index)]); });
    column->addWidget(tabBar_);

    searchBar_ = new SearchBar(content_);
    connect(searchBar_, &SearchBar::edited, &state_, &PopoverState::editSearchText);
    connect(searchBar_, &SearchBar::clearPressed, &state_, &PopoverState::clearSearch);
    // Puts eventFilter() in front of the field, which is how list keys keep working while the user
    // types a search.
    searchBar_->field()->installEventFilter(this);
    column->addWidget(searchBar_);

    for (QFrame*& divider : dividers_) {
        divider = new QFrame(content_);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Plain);
        divider->setFixedHeight(1);
    }
    column->addWidget(dividers_[0]);

    listArea_ = new QStackedWidget(content_);
    model_ = new ClipListModel(this);
    clipRow_ = new ClipRow(clock_, this);
    imageRow_ = new ImageRow(clock_, thumbnails_, this);
    list_ = new QListView(listArea_);
    list_->setObjectName(QStringLiteral("clipList"));
    list_->setModel(model_);
    list_->setItemDelegate(clipRow_);
    list_->setFrameShape(QFrame::NoFrame);
    // A click into the list must not take the focus, or keys would stop reaching the key handler.
    list_->setFocusPolicy(Qt::NoFocus);
    // The highlighted row is the model's selected index, set in rebuild(); Qt's own selection
    // would be a second, competing one.
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view measures one row and uses its size for all. This holds because either delegate's
    // height depends on the font and constants, never on the entry.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->viewport()->setAutoFillBackground(false);
    list_->verticalScrollBar()->setSingleStep(12);
    message_ = new QLabel(listArea_);
    message_->setObjectName(QStringLiteral("listMessage"));
    message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message_->setContentsMargins(kMessagePadding, kMessagePadding, kMessagePadding,
                                 kMessagePadding);
    message_->setWordWrap(true);
    // Keeps Qt from guessing the format and reading a message as rich text.
    message_->setTextFormat(Qt::PlainText);
    listArea_->addWidget(list_);
    listArea_->addWidget(message_);
    // The stretch of 1 gives the list area the height that the other parts of the column leave.
    column->addWidget(listArea_, 1);
    column->addWidget(dividers_[1]);

    scrollAnimation_ = new QPropertyAnimation(list_->verticalScrollBar(), "value", this);
    scrollAnimation_->setDuration(kScrollAnimationMs);
    scrollAnimation_->setEasingCurve(QEasingCurve::InOutQuad);

    auto* footer = new PopoverFooter(content_);
    column->addWidget(footer);

    connect(footer, &PopoverFooter::clearPressed, &state_, &PopoverState::clearHistory);
    connect(clipRow_, &ClipRow::pinToggled, &state_, &PopoverState::togglePin);
    connect(clipRow_, &ClipRow::deleteRequested, &state_, &PopoverState::deleteItem);
    // A click with Shift held asks for a paste as well as a copy.
    const auto chooseClicked = [this](const ClipItem& item, Qt::KeyboardModifiers modifiers) {
        choose(item, modifiers.testFlag(Qt::ShiftModifier));
    };
    connect(clipRow_, &ClipRow::chosen, this, chooseClicked);
    connect(imageRow_, &ImageRow::chosen, this, chooseClicked);
    connect(list_, &QListView::customContextMenuRequested, this, &MainPopover::showContextMenu);
    connect(&state_, &PopoverState::changed, this, &MainPopover::rebuild);
    connect(&state_, &PopoverState::selectionMoved, this, &MainPopover::scrollToSelection);
    // rebuild() switches the delegate before it refills the model, so a reset that comes from
    // there finds the delegate of the new tab in place, which prefetchThumbnails() tests.
    connect(model_, &ClipListModel::modelReset, this, &MainPopover::prefetchThumbnails);
    connect(thumbnails_, &ThumbnailCache::ready, list_->viewport(), qOverload<>(&QWidget::update));

    keyHandler_->setGeometry(rect());
    content_->setGeometry(rect());
    // Both widgets cover the whole popup, so the key handler goes to the bottom, where it does not
    // intercept the mouse.
    keyHandler_->lower();
    applyStyle();
    // Comes last because it writes to nearly every widget made above.
    rebuild();
}

// Derives the divider and message colours from the current palette. They are stored in the
// children's own palettes and do not follow a theme change by themselves, so changeEvent() calls
// this again.
void MainPopover::applyStyle() {
    const QPalette& colours = palette();
    for (QFrame* divider : dividers_) {
        QPalette linePalette = divider->palette();
        linePalette.setColor(QPalette::WindowText, style::separator(colours));
        divider->setPalette(linePalette);
    }
    QPalette messagePalette = message_->palette();
    messagePalette.setColor(QPalette::WindowText, style::secondaryLabel(colours));
    message_->setPalette(messagePalette);
}

// Brings the widgets in line with the state and may be called at any time, also when nothing has
// changed. The shown... members remember what the last call displayed, so the list is refilled
// only when the entries, the tab, the search or the availability differ. A mere move of the
// selection leaves rows and scroll position alone.
void MainPopover::rebuild() {
    const ClipTab tab = state_.currentTab();
    tabBar_->setCurrent(static_cast<int>(std::find(kAllClipTabs.begin(), kAllClipTabs.end(), tab) -
                                         kAllClipTabs.begin()));
    searchBar_->setText(state_.searchText());

    // A null pointer stands for an unavailable history from here on, as distinct from a list that
    // is there but empty.
    const std::vector<ClipItem>* items = state_.isUnavailable() ? nullptr : &state_.currentItems();

    const bool newColumn = tab != shownTab_ || state_.searchText() != shownSearch_;
    if (!items) {
        // The model is emptied only on entering the unavailable state, not on each further call
        // during it.
        if (!shownUnavailable_) {
            model_->setItems({});
        }
        shownUnavailable_ = true;
        shownGeneration_ = 0;
        message_->setText(QStringLiteral("History unavailable"));
        listArea_->setCurrentWidget(message_);
    } else {
        if (shownUnavailable_ || state_.itemsGeneration() != shownGeneration_ || newColumn) {
            // Read before the model is refilled, since that can move the scroll bar.
            const int scroll = list_->verticalScrollBar()->value();
            const bool sameTab = tab == shownTab_ && state_.searchText() == shownSearch_;
            // An animation still running would go on writing its own values over the position set
            // below.
            scrollAnimation_->stop();
            list_->setItemDelegate(tab == ClipTab::images
                                       ? static_cast<QAbstractItemDelegate*>(imageRow_)
                                       : static_cast<QAbstractItemDelegate*>(clipRow_));
            model_->setItems(*items, state_.olderStart());
            // A new tab or search starts at the top; a refresh of the same
            // list (pin, delete, a new entry) keeps the reader's place.
            list_->verticalScrollBar()->setValue(sameTab ? scroll : 0);
        }
        shownUnavailable_ = false;
        shownGeneration_ = state_.itemsGeneration();
        if (items->empty()) {
            message_->setText(state_.emptyMessage());
            listArea_->setCurrentWidget(message_);
        } else {
            listArea_->setCurrentWidget(list_);
        }
    }
    // Follows the refill, because the index refers to the new entries.
    model_->setSelectedIndex(state_.selectedIndex());
    // Updated only at the end: the comparisons above need the tab and the search of the previous
    // call.
    shownTab_ = tab;
    shownSearch_ = state_.searchText();
}

// Scrolls so that the selected row sits in the middle of the view, as far as the ends of the list
// allow.
void MainPopover::scrollToSelection(std::int64_t index) {
    const std::vector<ClipItem>& items = state_.currentItems();
    // The index comes from the state, while the rows on screen come from the model, so it is
    // checked against both. An entry without an id is not scrolled to.
    if (index < 0 || index >= static_cast<std::int64_t>(items.size()) ||
        !items[static_cast<std::size_t>(index)].id || index >= model_->rowCount()) {
        return;
    }
    QScrollBar* bar = list_->verticalScrollBar();
    // visualRect() is relative to the current, possibly mid-animation, offset.
    const QRect row = list_->visualRect(model_->index(static_cast<int>(index)));
    // The row's position is relative to the viewport, so adding the scroll value makes it
    // absolute. With the bar at 200, the row's centre at 350 and a viewport 400 high, the target
    // is 200 + 350 - 200 = 350; near either end the clamp stops it at the bar's limit.
    const int target = std::clamp(bar->value() + row.center().y() - list_->viewport()->height() / 2,
                                  bar->minimum(), bar->maximum());
    const bool running = scrollAnimation_->state() == QAbstractAnimation::Running;
    // During an animation the bar's value is only a passing one, so the end value is compared.
    // Restarting towards the same target would begin the easing anew and delay the arrival.
    if (running ? scrollAnimation_->endValue().toInt() == target : bar->value() == target) {
        return;
    }
    scrollAnimation_->stop();
    // Starts from where the bar is now, so a change of target in mid-scroll does not jump.
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(target);
    scrollAnimation_->start();
}

bool MainPopover::handleKey(QKeyEvent* event) {
    const KeyDecision decision = state_.handleKey(keyPressOf(*event), KeyFocus::keyHandler);
    // The first typed character arrives here while the key handler has the focus, so the event
    // itself is passed on and is not lost to the search.
    if (decision.toSearchField) {
        searchBar_->takeKey(event);
        return true;
    }
    if (decision.chosen) {
        choose(*decision.chosen, decision.paste);
    }
    return decision.consumed;
}

void MainPopover::choose(const ClipItem& item, bool paste) {
    if (!paste) {
        copyBack_.choose(item);
        return;
    }
    QString refusal;
    if (paster_ == nullptr) {
        refusal = QStringLiteral("there is no window system to type into");
    } else if (!pasteTargetKnown_) {
        refusal = QStringLiteral("the window to paste into was not known yet");
    } else if (!pasteTarget_) {
        refusal = noPasteTargetReason_;
    } else if (item.isImage && pasteTarget_->keystroke.key != PasteKey::CtrlV) {
        refusal = QStringLiteral("a terminal cannot paste an image");
    }
    CopyBackFollowUp followUp;
    if (!refusal.isEmpty()) {
        // Said once the entry is on the clipboard: a copy-back that fails
        // says so itself.
        followUp.afterWrite = [refusal](bool) { PasteRunner::reportNothingPasted(refusal); };
        copyBack_.choose(item, std::move(followUp));
        return;
    }
    const PasteTarget target = *pasteTarget_;
    followUp.alsoPrimary = target.keystroke.fromPrimary;
    followUp.forCommandLine = target.keystroke.key != PasteKey::CtrlV;
    followUp.afterWrite = [paster = paster_, target](bool primaryWritten) {
        if (target.keystroke.fromPrimary && !primaryWritten) {
            PasteRunner::reportNothingPasted(
                QStringLiteral("%1 in %2 pastes the primary selection, which cannot be set here")
                    .arg(pasteKeyName(target.keystroke.key), target.windowClass));
            return;
        }
        paster->paste(target);
    };
    copyBack_.choose(item, std::move(followUp));
}

bool MainPopover::showsNumbers() const {
    return model_->showsNumbers();
}

void MainPopover::keyPressEvent(QKeyEvent* event) {
    // Keys that the key handler or the search field left: Alt shows the
    // numbers.
    if (event->key() == Qt::Key_Alt) {
        model_->setShowsNumbers(true);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool MainPopover::eventFilter(QObject* watched, QEvent* event) {
    // The search field, once clicked, has the keys: those that act on the list
    // are taken before it sees them, the rest are its own.
    if (event->type() == QEvent::KeyPress) {
        const KeyDecision decision =
            state_.handleKey(keyPressOf(*static_cast<QKeyEvent*>(event)), KeyFocus::searchField);
        // A key meant for the search field is left alone even when it counts as consumed, since
        // the field is about to receive it anyway.
        if (decision.consumed && !decision.toSearchField) {
            if (decision.chosen) {
                choose(*decision.chosen, decision.paste);
            }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void MainPopover::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Alt) {
        model_->setShowsNumbers(false);
    }
    QWidget::keyReleaseEvent(event);
}

void MainPopover::showContextMenu(const QPoint& position) {
    const QModelIndex index = list_->indexAt(position);
    // A click below the last row gives an invalid index, and the images tab has no menu.
    if (!index.isValid() || state_.currentTab() == ClipTab::images) {
        return;
    }
    QMenu* menu = clipRow_->contextMenu(model_->item(index.row()), this);
    // popup() returns at once, so the menu has to outlive this call and delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(list_->viewport()->mapToGlobal(position));
}

// Requests the thumbnails of every listed image, not just the visible ones, so that scrolling is
// more likely to find them ready. Entries without a path are left out.
void MainPopover::prefetchThumbnails() {
    if (list_->itemDelegate() != imageRow_) {
        return;
    }
    QStringList paths;
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (const auto& path = model_->item(row).imagePath) {
            paths.append(*path);
        }
    }
    // The ratio is part of the request, as it is when ImageRow paints; the widget's own is used
    // here because no painter exists yet.
    thumbnails_->prefetch(paths, devicePixelRatioF());
}

void MainPopover::focusKeyHandler() {
    keyHandler_->setFocus(Qt::OtherFocusReason);
}

void MainPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Another process may have changed the file; the list follows if so.
    history_.refresh();
    // Called regardless of what refresh() finds, so the popup matches the state even if no
    // changed() signal comes.
    rebuild();
    focusKeyHandler();
    if (paster_ != nullptr) {
        // Asked now, as the popup shows. On X11 the popup is a window the
        // window manager never activates, so the window the user came from
        // is still the active one. In a Wayland session the popup asks to be
        // activated as it opens and may already be the active window when
        // the paster looks: the pasters pass over our own windows for the
        // one that was active before (see ToplevelWindows and
        // X11WindowPaster). Only the answer to the latest showing counts.
        pasteTarget_.reset();
        // Until the answer arrives, a request to paste is refused as not known yet and does not go
        // to the window of the previous showing.
        pasteTargetKnown_ = false;
        // If the popup is shown twice in a row, the lookups are numbered 1 and 2; an answer to 1
        // that comes late no longer matches the counter and is dropped.
        const std::uint64_t lookUp = ++pasteLookUps_;
        paster_->findActiveWindow(this, [this, lookUp](PasteRunner::ActiveWindow answer) {
            if (lookUp != pasteLookUps_) {
                return;
            }
            // Without a window manager the input focus may already be the
            // popup's own window, which is gone by the time of a paste.
            pasteTarget_.reset();
            noPasteTargetReason_ = answer.whyNone;
            // A target that is the popup's own window is turned into a refusal with its own
            // reason; with no target at all, the reason given in the answer stands.
            if (answer.target &&
                answer.target->window != static_cast<std::uint64_t>(window()->winId())) {
                pasteTarget_.emplace(std::move(*answer.target));
            } else if (answer.target) {
                noPasteTargetReason_ = QStringLiteral("no window was active when the popup opened");
            }
            pasteTargetKnown_ = true;
        });
    }
}

void MainPopover::hideEvent(QHideEvent* event) {
    // Once hidden, the popup may not see the release of Alt, and the numbers would still be there
    // at the next opening.
    model_->setShowsNumbers(false);
    QWidget::hideEvent(event);
}

void MainPopover::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Neither child is in a layout of the popup, so both have to be resized by hand.
    keyHandler_->setGeometry(rect());
    content_->setGeometry(rect());
}

void MainPopover::changeEvent(QEvent* event) {
    // Such an event can come before buildWidgets() has finished. The dividers are made before
    // message_, so testing message_ alone covers everything applyStyle() touches.
    if ((event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) &&
        message_) {
        applyStyle();
    }
    QWidget::changeEvent(event);
}

bool MainPopover::event(QEvent* event) {
    if (event->type() == QEvent::WindowDeactivate) {
        // The keyboard went elsewhere: the release of Alt may never come.
        model_->setShowsNumbers(false);
    }
    return QWidget::event(event);
}

}  // namespace stashbin
