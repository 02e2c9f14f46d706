// Takes the user guide's pictures from the real windows: a program folder is set up in a
// temporary directory (an account, its rules, a few mails), the windows are opened at
// their first-start size and grabbed. Usage: quillbrook-guide-shots OUTPUT_DIR, or
// quillbrook-guide-shots --check PICTURE_DIR to fail when a window no longer looks like
// its picture in the guide (the test run does this, so a changed window gets new pictures).
#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QDir>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QTreeView>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "ui/common/dialogparts.h"
#include "ui/main/FolderTree.h"
#include "ui/main/Form1.h"
#include "ui/main/HtmlView.h"
#include "ui/main/MailListModel.h"
#include "address/addressbook.h"
#include "ui/address/frmAddress.h"
#include "ui/compose/frmEdit.h"
#include "ui/settings/frmSet.h"
#include "ui/settings/frmSetC.h"
#include "store/accountsettings.h"
#include "store/mailstore.h"
#include "store/mod_ini.h"

namespace fs = std::filesystem;

namespace {

QString outDir;
bool checking = false;
QStringList stale;

// Pictures count as current when no more than this share of pixels differs (anti-aliasing
// of one glyph may vary; a moved or new control changes far more).
constexpr double kTolerance = 0.005;

bool looksAlike(const QImage& shot, const QImage& picture) {
  if (shot.size() != picture.size()) return false;
  const QImage a = shot.convertToFormat(QImage::Format_RGB32);
  const QImage b = picture.convertToFormat(QImage::Format_RGB32);
  qint64 differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
    auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
    for (int x = 0; x < a.width(); ++x) differing += rowA[x] != rowB[x];
  }
  return differing <= kTolerance * a.width() * a.height();
}

// Small files: the pictures show text and flat controls, which a palette holds well.
void save(const QPixmap& shot, const char* name) {
  QImage image = shot.toImage().convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
  const QString path = outDir + "/" + name;
  if (!checking) {
    image.save(path, "PNG", 0);
  } else if (!looksAlike(image, QImage(path))) {
    stale << name;
  }
}

void mail(const fs::path& folder, const std::string& name, const std::string& subjectB64,
          const std::string& from, const std::string& date, const std::string& body) {
  fs::create_directories(folder);
  std::ofstream(folder / mailstore::fPath(name), std::ios::binary)
      << "From: " << from << "\r\nTo: taro@example.jp\r\nSubject: =?UTF-8?B?" << subjectB64 << "?=\r\nDate: "
      << date << "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n" << body << "\r\n";
}

std::string b64(const char* text) { return QByteArray(text).toBase64().toStdString(); }

void setUpAccount(const fs::path& program) {
  const fs::path account = mailstore::fAccountFolder(mailstore::fAccountPrefix(program), 1);
  for (const char* sub : {"受信箱", "受信箱/お知らせ", "送信箱/下書き", "送信箱/送信待ち", "ごみ箱"}) {
    fs::create_directories(account / mailstore::fPath(sub));
  }
  accountsettings::AccountSettings s;
  s.account = "自宅";
  s.address = "taro@example.jp";
  s.name = "山田 太郎";
  s.smtpHost = "smtp.example.jp";
  s.smtpPort = "587";
  s.pop3Host = "pop.example.jp";
  s.pop3Port = "995";
  s.user = "taro";
  s.pass = "secret";
  s.keepOnServer = true;
  s.rules = rulelist::readRuleList("差出人|news@shop.example.jp|受信箱\\お知らせ|2||[件名|【至急】||0||[");
  accountsettings::fSave(account, s);
  const fs::path inbox = account / mailstore::fPath("受信箱");
  mail(inbox, "1.eml", b64("来週の打ち合わせについて"), "=?UTF-8?B?" + b64("佐藤 花子") + "?= <hanako@example.jp>",
       "Mon, 03 Feb 2025 09:12:00 +0900", "山田さん\r\n\r\n来週の打ち合わせは火曜日の10時からでお願いします。\r\n\r\n佐藤");
  mail(inbox, "2.eml", b64("写真を送ります🍣"), "=?UTF-8?B?" + b64("鈴木 一郎") + "?= <ichiro@example.jp>",
       "Sun, 02 Feb 2025 20:45:00 +0900", "週末の写真です。");
  mail(inbox, "3.eml", b64("【至急】請求書の確認"), "=?UTF-8?B?" + b64("経理部") + "?= <keiri@example.jp>",
       "Sat, 01 Feb 2025 11:30:00 +0900", "請求書をご確認ください。");
  mail(inbox / mailstore::fPath("お知らせ"), "4.eml", b64("セールのお知らせ"), "news@shop.example.jp",
       "Fri, 31 Jan 2025 18:00:00 +0900", "今週末はセールです。");
  addressbook::fSave(program / "setting.ini",
                     {{"仕事", addressbook::fSerializeBook({{"佐藤 花子", "hanako@example.jp", "さとう", ""},
                                                          {"鈴木 一郎", "ichiro@example.jp", "すずき", ""},
                                                          {"経理部", "keiri@example.jp", "", "請求書の宛先"}})}});
  mod_ini::fWriteIniString("Mail", "Speech", "1", program / "setting.ini");
  mod_ini::fWriteIniString("Mail", "Notify", "1", program / "setting.ini");
  mod_ini::fWriteIniString("Mail", "AutoTime", "10", program / "setting.ini");
}

void settle() { QTest::qWait(200); }

// A server of our own with a certificate no system trusts, as a company's server may have:
// it answers every connection with TLS and a POP3 greeting. Its certificate is fixed, so
// the picture of the certificate question stays the same from run to run.
constexpr char kServerKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgmp35Y1+i3Dmo/tu8
ZHbx/v2/190csW4vcjpw9r9Pdt2hRANCAATeTNWJLQKFDE0vLnGPhfVYa1+q6r+t
uCoDYrNa6wqhwhcOSq97B4VZkQZUPo55R7+8AUmahRvLuf7he/jXuYhS
-----END PRIVATE KEY-----
)";
constexpr char kServerCertificate[] = R"(-----BEGIN CERTIFICATE-----
MIIB2zCCAYGgAwIBAgIUTgDj77XdzscYZ09ysCTIN0cdrFkwCgYIKoZIzj0EAwIw
MTEVMBMGA1UECgwMRXhhbXBsZSBDb3JwMRgwFgYDVQQDDA9tYWlsLmV4YW1wbGUu
anAwIBcNMjYxMjA4MjIzMzQ2WhgPMjEyNjExMTQyMjMzNDZaMDExFTATBgNVBAoM
DEV4YW1wbGUgQ29ycDEYMBYGA1UEAwwPbWFpbC5leGFtcGxlLmpwMFkwEwYHKoZI
zj0CAQYIKoZIzj0DAQcDQgAE3kzViS0ChQxNLy5xj4X1WGtfquq/rbgqA2KzWusK
ocIXDkqveweFWZEGVD6OeUe/vAFJmoUby7n+4Xv417mIUqN1MHMwHQYDVR0OBBYE
FCp4xeF2Jxs3hiCi45KDciio1VDcMB8GA1UdIwQYMBaAFCp4xeF2Jxs3hiCi45KD
ciio1VDcMA8GA1UdEwEB/wQFMAMBAf8wIAYDVR0RBBkwF4IPbWFpbC5leGFtcGxl
LmpwhwR/AAABMAoGCCqGSM49BAMCA0gAMEUCIH3ZWcEUsLc0Owqi4PrYbRWTBysq
skBTF0dWLAqd1laeAiEAuX5FpROq9IPJVQd7hJ8QPXNJrfWCaV1YDtuav1e46RE=
-----END CERTIFICATE-----
)";

class PrivateServer {
 public:
  PrivateServer() {
    ctx_ = SSL_CTX_new(TLS_server_method());
    BIO* key = BIO_new_mem_buf(kServerKey, -1);
    BIO* cert = BIO_new_mem_buf(kServerCertificate, -1);
    EVP_PKEY* pkey = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    X509* x509 = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    SSL_CTX_use_certificate(ctx_, x509);
    SSL_CTX_use_PrivateKey(ctx_, pkey);
    X509_free(x509);
    EVP_PKEY_free(pkey);
    BIO_free(cert);
    BIO_free(key);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    bind(listener_, reinterpret_cast<sockaddr*>(&addr), length);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PrivateServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
    SSL_CTX_free(ctx_);
  }
  int port() const { return port_; }

 private:
  void serve() {
    while (!stop_) {
      const int peer = accept(listener_, nullptr, nullptr);
      if (peer < 0) return;
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, peer);
      if (SSL_accept(ssl) == 1) {
        SSL_write(ssl, "+OK ready\r\n", 11);
        char buffer[256];
        while (SSL_read(ssl, buffer, sizeof buffer) > 0) {
        }
      }
      SSL_free(ssl);
      close(peer);
    }
  }

  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Grabs the first message box that opens while `act` runs, then answers it with "No".
void grabMessageBox(const char* name, const std::function<void()>& act) {
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    poll.stop();
    QTest::qWait(200);
    save(box->grab(), name);
    box->done(QMessageBox::No);
  });
  poll.start(50);
  act();
}

// Stands in for the user's browser while the sign-in picture is taken: the address is
// noted, nothing opens.
class QuietBrowser : public QObject {
  Q_OBJECT
 public slots:
  void open(const QUrl&) {}
};

}  // namespace

int main(int argc, char** argv) {
  // The certificate question's server writes to clients that may already have gone.
  std::signal(SIGPIPE, SIG_IGN);
  HtmlView::sPrepareApplication();
  // A screen the size of a usual desktop's, so that no window is cut to fit a small one.
  QTemporaryFile screens;
  if (screens.open()) {
    screens.write(R"({"screens": [{"name": "guide", "x": 0, "y": 0, "width": 1280, "height": 1024}]})");
    screens.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens.fileName().toLocal8Bit());
  }
  QApplication app(argc, argv);
  dialogparts::sUseJapaneseQtTexts(&app);  // as the program does
  checking = argc == 3 && QString::fromLatin1(argv[1]) == "--check";
  if (argc < 2 || (argc == 3 && !checking)) return 2;
  outDir = QString::fromLocal8Bit(argv[argc - 1]);
  if (!checking) QDir().mkpath(outDir);

  // First start: an empty program folder, and the File menu where accounts are added.
  {
    QTemporaryDir dir;
    Form1 form(dir.path());
    form.show();
    settle();
    save(form.grab(), "first-start.png");
    QMenu* file = form.fMenu(Form1::Menu::File);
    file->popup(QPoint(0, 0));
    settle();
    save(file->grab(), "file-menu.png");
    file->hide();
  }

  QTemporaryDir dir;
  const fs::path program = mailstore::fPath(dir.path().toStdString());
  setUpAccount(program);
  const fs::path account = mailstore::fAccountFolder(mailstore::fAccountPrefix(program), 1);
  {
    frmSet dialog(account, QString::fromUtf8("自宅"));
    dialog.show();
    settle();
    save(dialog.grab(), "account.png");
    dialog.findChild<QTabWidget*>("TabStrip1")->setCurrentIndex(1);
    settle();
    save(dialog.grab(), "rules.png");
  }
  {
    // The certificate question, for an account whose server uses TLS from the start.
    PrivateServer server;
    accountsettings::AccountSettings s = accountsettings::fLoad(account);
    s.pop3Host = "127.0.0.1";
    s.pop3Port = std::to_string(server.port());
    s.pop3Security = accountsettings::Security::Tls;
    s.smtpHost.clear();
    const fs::path other = mailstore::fAccountFolder(mailstore::fAccountPrefix(program), 2);
    fs::create_directories(other);
    accountsettings::fSave(other, s);
    frmSet dialog(other, QString::fromUtf8("会社"));
    dialog.show();
    settle();
    grabMessageBox("certificate.png", [&] { dialog.findChild<QPushButton*>("cmdCert")->click(); });
    fs::remove_all(other);
  }
  {
    // OAuth 2.0 for a Gmail address: the dialog, then waiting for the browser's answer.
    accountsettings::AccountSettings s = accountsettings::fLoad(account);
    s.address = "taro.yamada@gmail.com";
    s.user = s.address;
    s.pass.clear();
    s.smtpHost = "smtp.gmail.com";
    s.smtpPort = "465";
    s.pop3Host = "pop.gmail.com";
    s.pop3Port = "995";
    s.auth = accountsettings::Auth::OAuth2;
    s.oauth.provider = "google";
    s.oauth.clientId = "123456789012-example.apps.googleusercontent.com";
    const fs::path other = mailstore::fAccountFolder(mailstore::fAccountPrefix(program), 2);
    fs::create_directories(other);
    accountsettings::fSave(other, s);
    frmSet dialog(other, QString::fromUtf8("Gmail"));
    dialog.show();
    settle();
    save(dialog.grab(), "oauth.png");
    QuietBrowser browser;
    QDesktopServices::setUrlHandler("https", &browser, "open");
    dialog.findChild<QPushButton*>("cmdSignIn")->click();
    settle();
    save(dialog.grab(), "oauth-waiting.png");
    QDesktopServices::unsetUrlHandler("https");
    fs::remove_all(other);
  }
  {
    frmSetC dialog(program / "setting.ini");
    dialog.show();
    settle();
    save(dialog.grab(), "mailer.png");
    dialog.findChild<QTabWidget*>("TabStrip1")->setCurrentIndex(1);
    settle();
    save(dialog.grab(), "receive-settings.png");
  }
  {
    Form1 form(dir.path());
    form.show();
    settle();
    FolderTree* tv = form.fTree();
    QTest::mousePress(tv->viewport(), Qt::LeftButton, {}, tv->visualItemRect(form.fNode("受信箱01")).center());
    QTreeView* list = form.fListView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(form.fListModel()->index(0, 0)).center());
    settle();
    save(form.grab(), "main.png");
    QMenu* menu = form.fMenu(Form1::Menu::List);
    menu->popup(QPoint(0, 0));
    settle();
    save(menu->grab(), "list-menu.png");
    menu->hide();
    form.sRunMenuItem(Form1::Menu::List, 0);
    settle();
    if (QWidget* composer = form.fComposer()) {
      save(composer->grab(), "compose.png");
      // Picking recipients from the address book.
      composer->findChild<QPushButton*>("cmd_0")->click();
      settle();
      if (frmAddress* book = frmAddress::fCurrent()) {
        auto* entries = book->findChild<QTreeWidget*>("lv_1");
        auto* toButton = book->findChild<QPushButton*>("cmdMenu_2");
        for (int row : {0, 2}) {
          entries->setCurrentItem(entries->topLevelItem(row));
          toButton->click();
        }
        entries->setCurrentItem(entries->topLevelItem(1));
        book->findChild<QPushButton*>("cmdMenu_3")->click();
        settle();
        save(book->grab(), "address-pick.png");
        book->reject();
      }
    }
  }
  if (!stale.isEmpty()) {
    std::fprintf(stderr, "Pictures that no longer match their window (run quillbrook-guide-shots %s): %s\n",
                 "doc/guide/images", qPrintable(stale.join(", ")));
    return 1;
  }
  return 0;
}

#include "guide_shots.moc"
