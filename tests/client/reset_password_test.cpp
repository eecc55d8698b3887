// The device alias and password dialog on a real DevInfo.db.
#include "CResetPADlg.h"
#include "CaseName.h"
#include "ClientTestSupport.h"
#include "LangText.h"
#include "SqliteDb.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

using namespace clienttest;

namespace {

// SetUp builds a DevInfo.db with two rows and loads the dialog for the first one. That UID, CAM'A,
// contains a single quote, so every lookup and update by UID in the dialog must cope with a quote
// inside the key.
class ResetPasswordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareDataFolder(m_dir);
        SqliteDb db;
        ASSERT_EQ(db.Open(m_dir.filePath("DevInfo.db").toStdString()), SQLITE_OK);
        db.ExecDml("CREATE TABLE DevInfo (UID char(25) primary key, PA char(25), NAME char(25), Mac char(25))");
        db.ExecDml("INSERT INTO DevInfo VALUES(?, ?, ?, ?)", {std::string("CAM'A"), std::string("old"), std::string("Front"), std::string("m1")});
        db.ExecDml("INSERT INTO DevInfo VALUES(?, ?, ?, ?)", {std::string("CAMB"), std::string("bpw"), std::string("Back"), std::string("m2")});
        m_dialog.LoadDevInfo("CAM'A");
    }
    // Closes any message box a test left open, so it cannot appear among the next test's messages.
    void TearDown() override { CloseMessageBoxes(); }

    std::string column(const char* uid, const char* name)
    {
        SqliteDb db;
        db.Open(m_dir.filePath("DevInfo.db").toStdString());
        SqliteQuery query = db.ExecQuery("SELECT * FROM DevInfo WHERE UID = ?", {std::string(uid)});
        return query.Eof() ? "<none>" : query.GetStringField(name);
    }

    QTemporaryDir m_dir;
    CResetPADlg m_dialog;
};

// Expects that a rename stores the new alias (itself containing a quote), emits aliasChanged once
// with the UID, closes the dialog, and leaves the password column alone. Confirming again with the
// same alias must emit nothing more.
TEST_F(ResetPasswordTest, AliasOnlyRenamesAndSendsNothing)
{
    QSignalSpy renamed(&m_dialog, &CResetPADlg::aliasChanged);
    m_dialog.show();
    EXPECT_EQ(Child<QLineEdit>(&m_dialog, "alias")->text(), "Front");
    Child<QLineEdit>(&m_dialog, "alias")->setText("Bob's door");
    Child<QPushButton>(&m_dialog, "ok")->click();
    EXPECT_EQ(column("CAM'A", "NAME"), "Bob's door");
    ASSERT_EQ(renamed.count(), 1);
    EXPECT_EQ(renamed.front().at(0).toString(), "CAM'A");
    EXPECT_FALSE(m_dialog.isVisible());
    EXPECT_EQ(column("CAM'A", "PA"), "old");

    m_dialog.show();
    Child<QPushButton>(&m_dialog, "ok")->click();
    EXPECT_EQ(renamed.count(), 1) << "an unchanged alias writes nothing";
}

// One input the dialog must refuse. key is the text key under DevPWSet whose message is expected.
struct RefusalCase {
    const char* name;
    const char* oldPassword;
    const char* newPassword;
    const char* repeat;
    const char* key;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class ResetPasswordRefusal : public ResetPasswordTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(ResetPasswordRefusal, StaysOpenWithTheMessage)
{
    m_dialog.show();
    Child<QLineEdit>(&m_dialog, "oldPassword")->setText(GetParam().oldPassword);
    Child<QLineEdit>(&m_dialog, "newPassword")->setText(GetParam().newPassword);
    Child<QLineEdit>(&m_dialog, "repeatPassword")->setText(GetParam().repeat);
    Child<QPushButton>(&m_dialog, "ok")->click();
    EXPECT_EQ(OnlyMessageText(), LangText("DevPWSet", GetParam().key));
    EXPECT_TRUE(m_dialog.isVisible());
}

// Both refusals differ from the accepted input only by letter case: "OLD" against the stored
// "old", and "new1" against "New1". This shows that password comparisons are case-sensitive.
INSTANTIATE_TEST_SUITE_P(Cases, ResetPasswordRefusal,
                         ::testing::Values(RefusalCase{"wrongOldPassword", "OLD", "n", "n", "OldPwError"},
                                           RefusalCase{"newPasswordsDiffer", "old", "new1", "New1", "PwTwiceError"}),
                         lumora::test::CaseName{});

// One device reply to feed the dialog. stored says whether the password passed along with the
// reply should end up in the PA column.
struct ReplyCase {
    const char* name;
    const char* reply;
    bool stored;
    const char* key;
};
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

class ResetPasswordReply : public ResetPasswordTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ResetPasswordReply, StoresTheSentPasswordOnlyWhenTheDeviceAgreed)
{
    // The edit holds different text from the password passed with the reply, so the check below
    // proves that the stored value comes from the reply's argument, not from the edit.
    Child<QLineEdit>(&m_dialog, "newPassword")->setText("typed later");
    m_dialog.OnResetPasswordReply(QString::fromUtf8(GetParam().reply), "CAM'A", "sent'pw");
    EXPECT_EQ(OnlyMessageText(), LangText("DevPWSet", GetParam().key));
    EXPECT_EQ(column("CAM'A", "PA"), GetParam().stored ? "sent'pw" : "old");
}

// A JSON object without "ret" counts as success. An empty reply (a time-out) and text that is not
// JSON both count as failure.
INSTANTIATE_TEST_SUITE_P(Cases, ResetPasswordReply,
                         ::testing::Values(ReplyCase{"accepted", "{\"ret\":0}", true, "Success"},
                                           ReplyCase{"noRetReadsAsZero", "{}", true, "Success"},
                                           ReplyCase{"refused", "{\"ret\":3}", false, "Fail"},
                                           ReplyCase{"timedOut", "", false, "Fail"},
                                           ReplyCase{"notJson", "garbage", false, "Fail"}),
                         lumora::test::CaseName{});

// The dialog now shows CAMB, but the reply names CAM'A. Only CAM'A's password may change.
TEST_F(ResetPasswordTest, ReplyGoesToTheDeviceThatAsked)
{
    m_dialog.LoadDevInfo("CAMB");
    m_dialog.OnResetPasswordReply("{\"ret\":0}", "CAM'A", "newA");
    EXPECT_EQ(column("CAM'A", "PA"), "newA");
    EXPECT_EQ(column("CAMB", "PA"), "bpw");
}

// A success reply for a UID with no row must report that exact message instead of success.
TEST_F(ResetPasswordTest, ReplyForAVanishedRowSaysSo)
{
    m_dialog.OnResetPasswordReply("{\"ret\":0}", "GONE", "x");
    EXPECT_EQ(OnlyMessageText(), "Couldn't inste table TestRes");
}

// The device answers after the dialog has hidden itself; its result must not sit window-modal on
// the hidden dialog, where it blocks the main window from behind it.
TEST_F(ResetPasswordTest, ResultAfterHidingShowsOnAVisibleOwner)
{
    // Runs with a visible and with a hidden opener. Each message box must hang on the opener when
    // it is visible and have no parent at all when it is not.
    for (const bool openerVisible : {true, false}) {
        SCOPED_TRACE(openerVisible ? "opener visible" : "opener hidden");
        QWidget opener;
        opener.setVisible(openerVisible);
        CResetPADlg dialog(&opener);
        dialog.LoadDevInfo("CAM'A");
        dialog.show();
        dialog.hide();
        dialog.OnResetPasswordReply("{\"ret\":0}", "CAM'A", "new");
        const QString text = OnlyMessageText();
        EXPECT_EQ(text, LangText("DevPWSet", "Success"));
        for (QMessageBox* box : VisibleMessageBoxes()) {
            QWidget* owner = box->parentWidget();
            EXPECT_TRUE(owner == nullptr || owner->window()->isVisible()) << "the box hangs on a hidden window";
            EXPECT_EQ(owner, openerVisible ? &opener : nullptr);
        }
        CloseMessageBoxes();
    }
}

// One checkbox controls the echo mode of all three password edits: the first click shows the text
// and the second hides it again.
TEST_F(ResetPasswordTest, ShowPasswordsTogglesAllThreeEdits)
{
    auto* visible = Child<QCheckBox>(&m_dialog, "visible");
    visible->click();
    for (const char* name : {"oldPassword", "newPassword", "repeatPassword"}) {
        EXPECT_EQ(Child<QLineEdit>(&m_dialog, name)->echoMode(), QLineEdit::Normal) << name;
    }
    visible->click();
    for (const char* name : {"oldPassword", "newPassword", "repeatPassword"}) {
        EXPECT_EQ(Child<QLineEdit>(&m_dialog, name)->echoMode(), QLineEdit::Password) << name;
    }
}

}  // namespace
