/*
 * Loads pages for the view. Navigate2 vets the address, then a worker started by RunOffUi fetches
 * the page over plain HTTP within one deadline, decodes it and fetches its images. The result
 * returns through the mailbox to the UI thread and is shown only if no later navigation has
 * started since. The generation counter is what lets a newer load silently supersede an older one.
 * loadResource then serves images only from the set that load fetched.
 */
#include "ui/html_ctrl.h"

#include <QImage>
#include <algorithm>
#include <QRegularExpression>
#include <QTextDocument>
#include <chrono>
#include <string>
#include <vector>

#include "platform/http_transport.h"
#include "platform/text_codec.h"
#include "ui/off_ui.h"

namespace tolm3::ui {
namespace {

// Each body is capped through max_body: the page and each image at 1 MiB. At most 16 distinct
// image sources are taken per page.
constexpr std::size_t kMaxPageBytes = 1 << 20;
constexpr std::size_t kMaxImageBytes = 1 << 20;
constexpr int kMaxImages = 16;

// Only http with a host passes; https, file and relative addresses are refused.
bool Fetchable(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("http") && !url.host().isEmpty();
}

struct Target {
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // path and query, as sent
};

Target TargetOf(const QUrl& url) {
  Target t;
  t.host = url.host(QUrl::FullyEncoded).toStdString();
  t.port = static_cast<std::uint16_t>(url.port(80));
  QByteArray path = url.path(QUrl::FullyEncoded).toLatin1();
  if (path.isEmpty()) path = "/";
  if (url.hasQuery()) path += '?' + url.query(QUrl::FullyEncoded).toLatin1();
  t.path = path.toStdString();
  return t;
}

// Gateway pages come in GBK or UTF-8; a declared charset wins, else valid UTF-8 is taken as
// such and anything else as GBK.
QString DecodePage(const std::string& body) {
  static const QRegularExpression charset(QStringLiteral("charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_-]+)"),
                                          QRegularExpression::CaseInsensitiveOption);
  // Only the first 2048 bytes are searched for a declaration. They are read as Latin-1 so that
  // every byte survives.
  const QString head = QString::fromLatin1(body.substr(0, 2048));
  const QString declared = charset.match(head).captured(1).toLower();
  // Any declared name starting "gb" is converted as GBK; any other name falls through to the UTF-8
  // test.
  if (declared.startsWith(QLatin1String("gb"))) return QString::fromUtf8(GbkToUtf8(body));
  if (declared == QLatin1String("utf-8") || declared == QLatin1String("utf8")) return QString::fromUtf8(body);
  const QString utf8 = QString::fromUtf8(body);
  // A single replacement character in the UTF-8 decoding sends the whole body through GBK instead.
  if (!utf8.contains(QChar::ReplacementCharacter)) return utf8;
  return QString::fromUtf8(GbkToUtf8(body));
}

// Accepts src values in double, single or no quotes. Repeats are skipped, and matching stops once
// 16 distinct sources are collected.
QStringList ImageSources(const QString& html) {
  static const QRegularExpression img(
      QStringLiteral("<img\\b[^>]*?\\bsrc\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)'|([^\\s>]+))"),
      QRegularExpression::CaseInsensitiveOption);
  QStringList sources;
  for (auto it = img.globalMatch(html); it.hasNext() && sources.size() < kMaxImages;) {
    const auto m = it.next();
    QString src = m.captured(1);
    if (src.isEmpty()) src = m.captured(2);
    if (src.isEmpty()) src = m.captured(3);
    if (!src.isEmpty() && !sources.contains(src)) sources << src;
  }
  return sources;
}

}  // namespace

struct CHtmlCtrl::Loaded {
  quint64 generation = 0;
  QUrl url;
  bool ok = false;
  QString html;
  QHash<QString, QByteArray> images;
};

CHtmlCtrl::CHtmlCtrl(QWidget* parent) : QTextBrowser(parent), mailbox_(std::make_shared<UiMailbox>(this)) {
  setObjectName("htmlView");
  // Links are ours to judge: the browser itself neither follows nor opens any.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  connect(this, &QTextBrowser::anchorClicked, this, &CHtmlCtrl::OnLinkClicked);
}

CHtmlCtrl::~CHtmlCtrl() { mailbox_->Close(); }

bool CHtmlCtrl::OnBeforeNavigate2(const QString& address) {
  if (address.left(4).compare(QLatin1String("app:"), Qt::CaseInsensitive) == 0) {
    OnAppCommand(address.mid(4));
    return true;
  }
  return false;
}

void CHtmlCtrl::OnAppCommand(const QString&) {}

void CHtmlCtrl::OnLinkClicked(const QUrl& link) {
  const QString written = link.toString(QUrl::FullyEncoded);
  // Absolute links and "app:" links go to Navigate2 as written, where OnBeforeNavigate2 refuses
  // "app:". A bare "#fragment" scrolls the current page, and any other relative link is resolved
  // against current_.
  if (!link.isRelative() || written.left(4).compare(QLatin1String("app:"), Qt::CaseInsensitive) == 0) {
    Navigate2(written);
    return;
  }
  if (link.path().isEmpty() && !link.hasQuery() && link.hasFragment()) {
    scrollToAnchor(link.fragment());
    return;
  }
  Navigate2(current_.resolved(link).toString(QUrl::FullyEncoded));
}

bool CHtmlCtrl::Navigate2(const QString& address) {
  if (OnBeforeNavigate2(address)) {
    emit navigationRefused(address);
    return false;
  }
  const QUrl url(address, QUrl::TolerantMode);
  if (!Fetchable(url)) {
    emit navigationRefused(address);
    return false;
  }
  // Each navigation takes a new generation. The reply handler shows a result only while its
  // generation is still the latest, so a superseded load that ends late is discarded and loading_
  // stays true until the newest one reaches Show.
  const quint64 generation = ++generation_;
  loading_ = true;
  RunOffUi(
      mailbox_,
      [generation, url, connect_ms = connect_ms_, total_ms = total_ms_] {
        Loaded loaded;
        loaded.generation = generation;
        loaded.url = url;
        // One deadline covers the page and all of its images. Each get receives only the time
        // still left and returns false once it is spent, so the remaining images are skipped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(total_ms);
        std::unique_ptr<HttpTransport> http = MakeHttpTransport("tolm3");
        if (!http) return loaded;
        const auto get = [&](const QUrl& from, std::size_t limit, std::string& body) {
          const long left = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
          if (left <= 0) return false;
          const Target target = TargetOf(from);
          HttpRequest request;
          request.verb = "GET";
          request.host = target.host;
          request.port = target.port;
          request.path = target.path;
          request.max_body = limit;
          // For example, with connect_ms 5000 and 3000 ms left, both the connect and total limits
          // become 3000.
          request.connect_timeout_ms = std::min(connect_ms, left);
          request.total_timeout_ms = left;
          return http->Perform(request, body) == HttpOutcome::kComplete;
        };
        std::string body;
        if (!get(url, kMaxPageBytes, body)) return loaded;
        // ok only means the page body arrived. Images that failed are simply absent from images.
        loaded.ok = true;
        loaded.html = DecodePage(body);
        for (const QString& src : ImageSources(loaded.html)) {
          const QUrl image = url.resolved(QUrl(src, QUrl::TolerantMode));
          std::string bytes;
          if (Fetchable(image) && get(image, kMaxImageBytes, bytes)) {
            const QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
            // Stored under both the src as written and the resolved address, so loadResource finds
            // it whichever form the document asks for.
            loaded.images.insert(src, data);
            loaded.images.insert(image.toString(QUrl::FullyEncoded), data);
          }
        }
        return loaded;
      },
      [this](Loaded loaded) {
        if (loaded.generation == generation_) Show(loaded);
      });
  return true;
}

void CHtmlCtrl::Show(const Loaded& loaded) {
  loading_ = false;
  current_ = loaded.url;
  // Replaced even when the load failed, which leaves no images from the previous page.
  images_ = loaded.images;
  if (loaded.ok) {
    setHtml(loaded.html);
  } else {
    setPlainText(QStringLiteral("无法打开页面：%1\n认证服务器没有应答，请稍后再试。")
                     .arg(loaded.url.toString(QUrl::FullyEncoded)));
  }
  emit loadFinished(loaded.ok);
}

QVariant CHtmlCtrl::loadResource(int type, const QUrl& name) {
  // Only what the load fetched: never a local file that a page names.
  if (type != QTextDocument::ImageResource) return {};
  // Tries the name as given, then resolved against the page on show. Data that QImage cannot
  // decode yields an empty variant.
  for (const QString& key : {name.toString(QUrl::FullyEncoded), current_.resolved(name).toString(QUrl::FullyEncoded)}) {
    const auto it = images_.constFind(key);
    if (it != images_.constEnd()) {
      QImage image;
      if (image.loadFromData(it.value())) return image;
    }
  }
  return {};
}

}  // namespace tolm3::ui
