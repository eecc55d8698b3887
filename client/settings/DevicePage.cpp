/*
 * Provides the shared machinery of a device settings page: fetching one named JSON document from a
 * device, showing it through a subclass's fromJson, and sending an edited copy back through
 * toJson. load asks the device with m_doc.get, and the reply reaches onLoadReply only if no later
 * load or cancel has raised m_generation. After each answer, every line edit remembers its text,
 * so validation skips fields left as the device sent them. save validates, builds the document,
 * sends it with m_doc.set, and reports the outcome through a message sink shared by all pages.
 */
#include "DevicePage.h"

#include "ClientMessageBox.h"
#include "DevicePages.h"
#include "DialogPlacement.h"
#include "FieldChecks.h"
#include "GuiMailbox.h"
#include "LangText.h"
#include "SettingsJson.h"
#include "SettingsLayout.h"
#include "StringConvert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPalette>
#include <QColor>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <utility>

namespace {

// The property of a line edit that holds the text the device's last answer put there.
constexpr const char* kDeviceText = "deviceText";

void defaultSink(DevicePage* page, const QString& text)
{
    // A closed page's window cannot carry the box: it would open behind everything.
    QWidget* owner = page->isVisible() ? page->window() : QApplication::activeWindow();
    ShowMessage(owner, text);
}

// One interval serves every page. setOfflineRetryMs swaps in a new one and returns the old, which
// is 3000 on the first call.
int& offlineRetryMs()
{
    static int ms = 3000;
    return ms;
}

// Shared by all pages; setMessageSink puts the default back when it is given an empty function.
DevicePage::MessageSink& sink()
{
    static DevicePage::MessageSink s = defaultSink;
    return s;
}

} // namespace

DevicePage::DevicePage(int dialogId, Document document, QWidget* parent)
    : QWidget(parent), m_dialogId(dialogId), m_doc(std::move(document)), m_mailbox(GuiMailbox::create(this))
{
    setObjectName(QStringLiteral("DevicePage%1").arg(dialogId));
    m_retry = new QTimer(this);
    // Single-shot: each failed answer while offline starts it again, so retries run one at a time
    // until an answer arrives.
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, [this] { retryOffline(); });
}

int DevicePage::setOfflineRetryMs(int ms)
{
    return std::exchange(offlineRetryMs(), ms);
}

void DevicePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The waiting overlay must keep covering the whole page so the previous device's values stay
    // hidden.
    if (m_waiting != nullptr)
        m_waiting->setGeometry(rect());
}

void DevicePage::showWaiting(const QString& uid)
{
    if (m_waiting == nullptr) {
        m_waiting = new QLabel(this);
        m_waiting->setObjectName(QStringLiteral("DevicePageWaiting"));
        m_waiting->setAlignment(Qt::AlignCenter);
        m_waiting->setWordWrap(true);
        m_waiting->setAutoFillBackground(true);
    }
    // With no device, the overlay stays up blank.
    m_waiting->setText(uid.isEmpty() ? QString() : text("Common", "Waiting").arg(uid));
    m_waiting->setGeometry(rect());
    m_waiting->raise();
    m_waiting->show();
}

void DevicePage::retryOffline()
{
    // Only a page the user sees asks again; a page shown later is loaded afresh anyway. The
    // status stays until the answer changes it.
    if (isVisible() && !m_uid.isEmpty() && m_offline)
        load(m_uid, true);
}

DevicePage::~DevicePage()
{
    // send copies the shared mailbox into each request callback, so the mailbox can outlive the
    // page; it is closed here as the page goes.
    m_mailbox->close();
}

DevicePage::MessageSink DevicePage::setMessageSink(MessageSink next)
{
    MessageSink previous = std::move(sink());
    sink() = next ? std::move(next) : MessageSink(defaultSink);
    return previous;
}

QLineEdit* DevicePage::numberEdit(QWidget* parent, const QString& initial)
{
    auto* edit = new QLineEdit(initial, parent);
    edit->setMaxLength(11); // "-2147483648"
    return edit;
}

QLineEdit* DevicePage::textEdit(int id)
{
    auto* edit = control(id, new QLineEdit(this));
    edit->setMaxLength(kMaxEditText);
    return edit;
}

QLabel* DevicePage::addFieldRow(QGridLayout* grid, int row, const QString& caption, QWidget* field)
{
    auto* label = new QLabel(caption, field->parentWidget());
    label->setBuddy(field);
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    return label;
}

QLabel* DevicePage::addFieldRow(QGridLayout* grid, int row, int labelId, const QString& caption, QWidget* field)
{
    return control(labelId, addFieldRow(grid, row, caption, field));
}

// Returns the row after the last one added, so a caller can continue the grid.
int DevicePage::addTextRows(QGridLayout* grid, int row, std::initializer_list<TextRow> rows)
{
    for (const TextRow& r : rows) {
        *r.edit = textEdit(r.editId);
        addFieldRow(grid, row++, r.labelId, r.caption, *r.edit);
    }
    return row;
}

bool DevicePage::untouched(const QLineEdit* edit)
{
    // Before the first answer the property is unset, so every field counts as changed. After it, a
    // field counts as untouched while its text equals what the answer put there, even if the user
    // typed and then restored it.
    const QVariant reported = edit->property(kDeviceText);
    return reported.isValid() && reported.toString() == edit->text();
}

QString DevicePage::numberRefusal(QLineEdit* edit, int low, int high, const QString& refusal)
{
    if (untouched(edit))
        return {};
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    if (ok && value >= low && value <= high)
        return {};
    // The focus goes to the refused field so the user can correct it at once.
    edit->setFocus();
    return refusal;
}

void DevicePage::addressFromJson(const Json::Value& document, const AddressControls& controls)
{
    controls.dhcp->setChecked(MemberBool(document, "DhcpEnble"));
    controls.ip->setText(MemberText(document, "IP"));
    controls.mask->setText(MemberText(document, "Netmask"));
    controls.gateway->setText(MemberText(document, "Getway"));
}

void DevicePage::addressToJson(const AddressControls& controls, Json::Value& document)
{
    document["DhcpEnble"] = controls.dhcp->isChecked();
    document["IP"] = WideToMultiByte(controls.ip->text());
    document["Netmask"] = WideToMultiByte(controls.mask->text());
    document["Getway"] = WideToMultiByte(controls.gateway->text());
}

QString DevicePage::addressRefusal(const AddressControls& controls, const QString& ipLabel, const QString& maskLabel,
                                   const QString& gatewayLabel)
{
    // With DHCP on, the typed addresses are not checked. Otherwise each changed field is checked
    // in the order address, mask, gateway, and the first failure is returned.
    if (controls.dhcp->isChecked())
        return {};
    if (!untouched(controls.ip) && !IsDottedIPv4(controls.ip->text()))
        return fieldRefusal(controls.ip, ipLabel, "BadAddress");
    if (!untouched(controls.mask) && !IsNetmask(controls.mask->text()))
        return fieldRefusal(controls.mask, maskLabel, "BadMask");
    if (!untouched(controls.gateway) && !IsDottedIPv4(controls.gateway->text()))
        return fieldRefusal(controls.gateway, gatewayLabel, "BadAddress");
    return {};
}

QString DevicePage::fieldRefusal(QWidget* field, const QString& label, const char* kind)
{
    field->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(field))
        edit->selectAll();
    return text("Common", kind).arg(label);
}

QString DevicePage::rangeRefusal(QLineEdit* edit, const QString& label, int low, int high)
{
    if (untouched(edit) || IsWholeNumberIn(edit->text(), low, high))
        return {};
    // The label fills the lowest placeholder of the "BadNumber" text, and low and high fill the
    // next two.
    return fieldRefusal(edit, label, "BadNumber").arg(low).arg(high);
}

QString DevicePage::text(const char* section, const char* key)
{
    return LangText(section, key);
}

void DevicePage::report(const QString& message)
{
    sink()(this, message);
}

void DevicePage::load(const QString& uid)
{
    load(uid, false);
}

void DevicePage::load(const QString& uid, bool retry)
{
    // Only a change of device discards the document and gates the controls. Loading the same UID
    // again keeps its values shown while the new answer is awaited.
    if (uid != m_uid) {
        m_document = Json::Value();
        m_hasDocument = false;
        updateSending();
        // The last device's values stay hidden until the new one answers.
        setEnabled(false);
        showWaiting(uid);
    }
    // A retry keeps the offline status and flag, so the message stays and the retries continue
    // after another failure.
    if (!retry) {
        setStatus(QString());
        m_offline = false;
        m_retry->stop();
    }
    m_uid = uid;
    // Raising the generation makes ask drop every reply to an earlier request.
    ++m_generation;
    // With no device, nothing is asked and onLoad is not called.
    if (uid.isEmpty())
        return;
    if (m_doc.get) {
        ask(m_doc.get, [this](int result, const std::string& reply) { onLoadReply(result, reply); });
    }
    // onLoad runs after the request has been sent, and also when m_doc.get is empty.
    onLoad();
}

void DevicePage::cancelPending()
{
    // Replies still on their way are dropped, but m_uid stays, so the next load of the same device
    // keeps the page's values shown.
    ++m_generation;
    m_retry->stop();
}

int DevicePage::ask(const GetRequest& request, Reply onReply)
{
    // Captured when asking: the handler runs only if neither the generation nor the device has
    // changed since.
    const uint64_t generation = m_generation;
    const QString uid = m_uid;
    return send(request, [this, generation, uid, handler = std::move(onReply)](int result, const std::string& reply) {
        if (generation == m_generation && uid == m_uid)
            handler(result, reply);
    });
}

int DevicePage::send(const std::function<int(std::string uid, DeviceResultCallback)>& request, Reply onReply)
{
    std::shared_ptr<GuiMailbox> box = m_mailbox;
    // Exactly one of the export's refusal and its callback reaches onReply, on the GUI thread.
    auto handler = std::make_shared<Reply>(std::move(onReply));
    // done makes delivery happen once only, whether the export refuses at once, answers later, or
    // both.
    auto done = std::make_shared<bool>(false);
    auto deliver = [handler, done](int result, const std::string& reply) {
        if (*done)
            return;
        *done = true;
        (*handler)(result, reply);
    };
    const QString uid = m_uid;
    const int sent = request(WideToMultiByte(uid), [box, deliver, uid](int, int result, std::string reply, std::string who, char*, int) {
        box->post([deliver, uid, result, reply = std::move(reply), who = std::move(who)](QObject*) {
            // A callback about another device is dropped, since the export names the device it
            // answers for.
            if (MultiByteToWide(who) == uid)
                deliver(result, reply);
        });
    });
    // Refused at once (-11: not logged in; -1: a text the SDK could not read): no answer comes.
    if (sent < 0)
        box->post([deliver, sent](QObject*) { deliver(sent, std::string()); });
    return sent;
}

void DevicePage::onLoadReply(int result, const std::string& reply)
{
    // Once -11 has been seen, the page stays offline through later failures of any kind, so
    // retries go on until a success or a new non-retry load. Example: -11 shows the offline text
    // and asks again after 3000 ms by default.
    if (result != 0) {
        setStatus(failureStatus(result));
        // An offline camera is asked again until it answers; a camera on its way back may miss
        // the first question after its return.
        m_offline = m_offline || result == -11;
        if (m_offline)
            m_retry->start(offlineRetryMs());
        emit loaded(result);
        return;
    }
    const std::optional<Json::Value> root = ParseDeviceText(reply);
    const Json::Value& document = root ? MemberObject(*root, m_doc.name) : Json::Value::nullSingleton();
    // Unreadable text, or a reply with no object under the document's name, is reported as
    // unusable and leaves the last document in place.
    if (!document.isObject()) {
        setStatus(failureStatus(kUnusableReply));
        emit loaded(kUnusableReply);
        return;
    }
    m_document = document;
    m_hasDocument = true;
    fromJson(m_document);
    // Recorded after fromJson, so untouched compares against the values this answer put in the
    // fields.
    for (QLineEdit* edit : findChildren<QLineEdit*>())
        edit->setProperty(kDeviceText, edit->text());
    updateSending();
    setEnabled(true);
    m_offline = false;
    if (m_waiting != nullptr)
        m_waiting->hide();
    setStatus(QString());
    emit loaded(0);
}

void DevicePage::setStatus(const QString& status)
{
    // An unchanged status emits nothing, so listeners update only on real changes.
    if (status == m_status)
        return;
    m_status = status;
    emit statusChanged(m_status);
}

QString DevicePage::failureStatus(int result)
{
    return text("Common", result == -11 ? "DevOffline" : "DevNoAnswer");
}

QLabel* MakeStatusLabel(QWidget* parent)
{
    // The label starts hidden; its users show it only for a non-empty status.
    auto* label = new QLabel(parent);
    label->setObjectName(QStringLiteral("DevicePageStatus"));
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0xb0, 0x20, 0x20));
    label->setPalette(palette);
    label->hide();
    return label;
}

std::string DevicePage::requestText(const Json::Value& document) const
{
    return m_doc.writer == Writer::Styled ? WriteStyled(document) : WriteCompact(document);
}

void DevicePage::save()
{
    if (!canSave() || !m_doc.set)
        return;
    const QString problem = validate();
    if (!problem.isEmpty()) {
        report(problem);
        return;
    }
    // With keep, the device's last document is the base, so members the page does not edit go back
    // unchanged; otherwise toJson starts from an empty object.
    Json::Value document = m_doc.keep && m_document.isObject() ? m_document : Json::Value(Json::objectValue);
    toJson(document);
    const std::string body = requestText(document);
    const SetRequest set = m_doc.set;
    // Held in a shared pointer so the reply handler, which runs after this call returns, can copy
    // it.
    auto sentDocument = std::make_shared<Json::Value>(document);
    send([set, body](std::string uid, DeviceResultCallback callback) { return set(std::move(uid), body, std::move(callback)); },
         [this, sentDocument](int result, const std::string& reply) {
             onSetReply(result, reply);
             // What the device took is what the page keeps from now on.
             if (m_doc.keep && m_lastSetResult == 0)
                 m_document = *sentDocument;
         });
}

int DevicePage::setResult(const Json::Value& root) const
{
    // A reply without "res" means the device took it.
    if (!root.isMember("res"))
        return 0;
    // A "res" that is not an integer counts as unusable rather than as success.
    return HasInt(root, "res") ? MemberInt(root, "res") : kUnusableReply;
}

void DevicePage::onSetReply(int result, const std::string& reply)
{
    int outcome = result;
    // Only a transport success is read further; a nonzero result from the export is reported as it
    // is.
    if (result == 0 && m_doc.report == SetReport::Common) {
        const std::optional<Json::Value> root = ParseDeviceText(reply);
        outcome = root ? setResult(*root) : kUnusableReply;
    } else if (result == 0 && m_doc.report == SetReport::FailureOnly) {
        // These pages tell only failures; a device that declines in "res" has failed too. An
        // answer without a readable "res" counts as taken.
        const std::optional<Json::Value> root = ParseDeviceText(reply);
        outcome = root && HasInt(*root, "res") ? MemberInt(*root, "res") : 0;
    }
    m_lastSetResult = outcome;
    tellSetResult(outcome);
    emit saved(outcome);
}

void DevicePage::tellSetResult(int result)
{
    switch (m_doc.report) {
    case SetReport::Common:
        report(text("Common", result == 0 ? "Success" : "Fail"));
        break;
    case SetReport::FailureOnly:
        if (result != 0)
            report(text("DevInfo", "Fail"));
        break;
    case SetReport::None:
        break;
    }
}

void DevicePage::setSaveButton(QAbstractButton* button)
{
    // The button is enabled only while the page holds a document.
    connect(button, &QAbstractButton::clicked, this, [this] { save(); });
    enableWithDevice(button);
}

void DevicePage::enableWithDevice(QWidget* widget)
{
    m_gated.push_back(widget);
    widget->setEnabled(m_hasDocument);
}

QPushButton* DevicePage::addSaveButton(const QString& label)
{
    auto* button = control(1, new QPushButton(label, this));
    button->setDefault(true);
    setSaveButton(button);
    return button;
}

QPushButton* DevicePage::addSaveAndCloseButton(int id, const QString& label)
{
    auto* button = control(id, new QPushButton(label, this));
    button->setDefault(true);
    enableWithDevice(button);
    connect(button, &QPushButton::clicked, this, [this] {
        // Validation is checked first because save only reports a problem. The dialog closes
        // whenever the values pass, without waiting for the device's answer.
        const bool sendable = validate().isEmpty();
        save();
        if (sendable)
            emit closeRequested();
    });
    return button;
}

QHBoxLayout* DevicePage::okCancelRow(const char* section)
{
    QPushButton* ok = addSaveAndCloseButton(1, text(section, "OK"));
    auto* cancel = control(2, new QPushButton(text(section, "Cancel"), this));
    connect(cancel, &QPushButton::clicked, this, &DevicePage::closeRequested);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    return buttons;
}

// Gated widgets follow whether the current device has answered.
void DevicePage::updateSending()
{
    for (QWidget* w : m_gated)
        w->setEnabled(m_hasDocument);
}

DevicePageDialog::DevicePageDialog(DevicePage* page, QWidget* parent) : QDialog(parent), m_page(page)
{
    setObjectName(QStringLiteral("DevicePageDialog%1").arg(page->dialogId()));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(page);
    m_status = MakeStatusLabel(this);
    layout->addWidget(m_status);
    connect(page, &DevicePage::statusChanged, this, [this](const QString& status) {
        m_status->setText(status);
        m_status->setVisible(!status.isEmpty());
    });
    // The title falls back from the page's own title to its table title, then to the application
    // name.
    QString title = page->windowTitle();
    if (title.isEmpty())
        title = DevicePageTitle(page->dialogId());
    setWindowTitle(title.isEmpty() ? QApplication::applicationDisplayName() : title);
    connect(page, &DevicePage::closeRequested, this, &QDialog::hide);
}

void DevicePageDialog::open(const QString& uid)
{
    // Loaded before showing, so the request is already out when the dialog appears.
    m_page->load(uid);
    ShowCentredOnScreen(this, parentWidget());
}

void DevicePageDialog::hideEvent(QHideEvent* event)
{
    // Hiding stops the offline retries and drops pending replies, so a hidden dialog is not
    // refilled.
    m_page->cancelPending();
    QDialog::hideEvent(event);
}
