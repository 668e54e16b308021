/*
 * Gives assistive technology better names for combo boxes and tab bars by installing a factory
 * that Qt asks whenever it builds an accessible interface. For a QComboBox the factory returns an
 * interface that takes its name from the accessible name, a buddy label or a lone group box's
 * title, and falls back to the shown entry only when all are empty. For a QTabBar it returns an
 * interface that reports each tab as a child object, created on first request and registered with
 * Qt. The bar's interface keeps those ids and deletes them when it is itself destroyed. Any scroll
 * buttons are listed after the tabs.
 */
#include "AccessibleNames.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QGroupBox>
#include <QKeySequence>
#include <QHash>
#include <QLineEdit>
#include <QPointer>
#include <QTabBar>
#include <QToolButton>

namespace {

class CComboBoxAccessible : public QAccessibleWidget
{
public:
    explicit CComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name: {
            // The accessible name, else the label whose buddy the box is, else the title of the
            // group the box sits in alone; only a box with none is named by what it shows.
            QString name = QAccessibleWidget::text(t);
            if (name.isEmpty())
                name = GroupTitle();
            return name.isEmpty() ? Value() : name;
        }
        case QAccessible::Value:
            return Value();
        case QAccessible::Accelerator:
            // The accelerator is reported as the Down arrow, written in the platform's native key
            // text.
            return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // The children are numbered the same way in child() and indexOfChild(): 0 is the popup's list
    // view, and 1 is the line edit, which exists only while the box is editable.
    int childCount() const override { return Box()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(Box()->view());
        if (index == 1 && Box()->isEditable())
            return QAccessible::queryAccessibleInterface(Box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        if (child->object() == Box()->view())
            return 0;
        if (Box()->isEditable() && child->object() == Box()->lineEdit())
            return 1;
        return -1;
    }

    // Hit tests are not passed down to the children.
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override
    {
        // The box's own actions come first and the base class's actions follow them.
        return QStringList{showMenuAction(), pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        // Both actions toggle the popup: if the list view is visible it is hidden, otherwise it is
        // shown. Any other action name goes to the base class.
        if (action != showMenuAction() && action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        if (Box()->view()->isVisible())
            Box()->hidePopup();
        else
            Box()->showPopup();
    }

private:
    QString GroupTitle() const
    {
        const QGroupBox* group = qobject_cast<const QGroupBox*>(Box()->parentWidget());
        // findChildren searches all descendants. A group box holding two combo boxes therefore
        // gives a title to neither, since the title could not describe both.
        if (!group || group->findChildren<QComboBox*>().size() != 1)
            return QString();
        QString title = group->title();
        // Mnemonic markers are removed, so a title of "&Reader" becomes "Reader".
        return title.remove(QLatin1Char('&'));
    }

    // An editable box reports what is typed in its line edit; any other box reports its current
    // entry's text.
    QString Value() const { return Box()->isEditable() ? Box()->lineEdit()->text() : Box()->currentText(); }
};

// One tab of a tab bar: named by its text, selected when it is the current one; pressing it
// makes it current.
class CTabAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    CTabAccessible(QTabBar* bar, int index) : m_bar(bar), m_index(index) {}

    // Only the action interface is offered; every other interface type returns nullptr.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    // A tab has no QObject behind it. CTabBarAccessible::indexOfChild relies on this to tell tabs
    // apart from scroll buttons.
    QObject* object() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::PageTab; }
    // The QPointer turns null when the bar is deleted. A tab whose index has fallen out of range
    // after tabs were removed also becomes invalid.
    bool isValid() const override { return m_bar && m_index < m_bar->count(); }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.selectable = true;
        state.selected = m_index == m_bar->currentIndex();
        state.focusable = true;
        state.focused = state.selected && m_bar->hasFocus();
        state.disabled = !m_bar->isTabEnabled(m_index);
        state.invisible = !m_bar->isVisible() || !m_bar->isTabVisible(m_index);
        // A tab scrolled outside the bar's visible area is reported as offscreen.
        state.offscreen = !m_bar->rect().intersects(m_bar->tabRect(m_index));
        return state;
    }

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect tab = m_bar->tabRect(m_index);
        // tabRect is in the bar's coordinates, so its corner is mapped to screen coordinates as
        // the accessibility API expects.
        return QRect(m_bar->mapToGlobal(tab.topLeft()), tab.size());
    }

    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return QString();
        switch (t) {
        case QAccessible::Name:
            return m_bar->tabText(m_index).remove(QLatin1Char('&'));
        case QAccessible::Description:
            return m_bar->tabToolTip(m_index);
        default:
            return QString();
        }
    }
    // Tab texts cannot be changed through accessibility; the call does nothing.
    void setText(QAccessible::Text, const QString&) override {}

    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_bar.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        // Pressing a valid tab makes it the current one. Any other action name is ignored.
        if (action == pressAction() && isValid())
            m_bar->setCurrentIndex(m_index);
    }
    QStringList keyBindingsForAction(const QString&) const override { return QStringList(); }

private:
    QPointer<QTabBar> m_bar;
    int m_index;
};

// A tab bar named by what it is (its accessible name, "Providers"), its current tab's text its
// value; Qt's own interface names the bar by the current tab. Children: the tabs, then the
// scroll buttons.
class CTabBarAccessible : public QAccessibleWidget
{
public:
    // Uses the PageTabList role.
    explicit CTabBarAccessible(QTabBar* bar) : QAccessibleWidget(bar, QAccessible::PageTabList) {}

    // The registry keeps the tab interfaces this object created, so they are deleted here together
    // with the bar's interface.
    ~CTabBarAccessible() override
    {
        for (QAccessible::Id id : qAsConst(m_tabs))
            QAccessible::deleteAccessibleInterface(id);
    }

    QTabBar* Bar() const { return static_cast<QTabBar*>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        const int current = Bar()->currentIndex();
        // With no current tab (currentIndex is -1) the value is empty, and so is the name unless
        // the bar has an accessible name of its own.
        const QString value = current < 0 ? QString() : Bar()->tabText(current).remove(QLatin1Char('&'));
        switch (t) {
        case QAccessible::Name: {
            const QString name = QAccessibleWidget::text(t);
            return name.isEmpty() ? value : name;
        }
        case QAccessible::Value:
            return value;
        default:
            return QAccessibleWidget::text(t);
        }
    }

    // Counts the tabs first, then the bar's direct tool-button children.
    int childCount() const override { return Bar()->count() + Buttons().size(); }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0)
            return nullptr;
        if (index < Bar()->count()) {
            // A missing key reads as 0, which makes a new interface. Later calls for the same
            // index return the interface already registered.
            if (QAccessible::Id id = m_tabs.value(index))
                return QAccessible::accessibleInterface(id);
            CTabAccessible* tab = new CTabAccessible(Bar(), index);
            m_tabs.insert(index, QAccessible::registerAccessibleInterface(tab));
            return tab;
        }
        const QList<QToolButton*> buttons = Buttons();
        // For example, with 3 tabs and 2 buttons, index 4 becomes 1 and selects the second button.
        index -= Bar()->count();
        return index < buttons.size() ? QAccessible::queryAccessibleInterface(buttons.at(index)) : nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        // Only buttons have an object, so any interface with one is looked up among the buttons.
        if (child->object()) {
            const int button = Buttons().indexOf(qobject_cast<QToolButton*>(child->object()));
            return button < 0 ? -1 : Bar()->count() + button;
        }
        // A tab is found by matching its cached id. If tabs were removed since it was cached, its
        // index no longer fits and the result is -1.
        for (auto it = m_tabs.cbegin(); it != m_tabs.cend(); ++it)
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key() < Bar()->count() ? it.key() : -1;
        return -1;
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        // A linear scan that returns the first child whose screen rectangle contains the point.
        // Tabs are checked before buttons, and interfaces for any tabs not yet created are made
        // along the way.
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c && c->rect().contains(x, y))
                return c;
        }
        return nullptr;
    }

private:
    // Only direct children are searched, so tool buttons deeper in the bar are not counted.
    QList<QToolButton*> Buttons() const { return Bar()->findChildren<QToolButton*>(QString(), Qt::FindDirectChildrenOnly); }

    // Mutable because the const child() fills the cache.
    mutable QHash<int, QAccessible::Id> m_tabs;
};

// Both the key and a qobject_cast must match. For any other object the factory returns nullptr,
// which leaves Qt's own interface in place.
QAccessibleInterface* Factory(const QString& key, QObject* object)
{
    if (key == QLatin1String("QComboBox"))
        if (QComboBox* box = qobject_cast<QComboBox*>(object))
            return new CComboBoxAccessible(box);
    if (key == QLatin1String("QTabBar"))
        if (QTabBar* bar = qobject_cast<QTabBar*>(object))
            return new CTabBarAccessible(bar);
    return nullptr;
}

} // namespace

namespace tessaly {
void InstallAccessibleNames()
{
    // The flag means that a second call does not register the factory again.
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(Factory);
}
}
