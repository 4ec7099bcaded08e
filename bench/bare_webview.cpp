// Baseline for the start-up benchmark: the least a Qt WebEngine window can do.
// One view, one small inline page, nothing else, so the difference to the real
// host is the cost of everything the host adds on top.
//
// Like the host, the window is shown once the page has loaded: mapping it earlier
// makes the engine set up compositing while it loads, which alone costs ~200 ms of
// cold start here and would flatter the host in the comparison.
#include <QApplication>
#include <QUrl>
#include <QWebEngineView>

namespace {

constexpr auto kPage = R"html(<!doctype html>
<html>
<head><meta charset="utf-8"><title>bare</title></head>
<body style="margin:0;background:#1e1e1e;color:#ddd;font:14px sans-serif">
<p>bare web view</p>
</body>
</html>
)html";

}  // namespace

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("bench-bare-webview"));
  view.resize(1400, 900);
  QObject::connect(&view, &QWebEngineView::loadFinished, &view, [&view] { view.show(); });
  // A real origin instead of about:blank so DevTools clients see an ordinary page.
  view.setHtml(QString::fromUtf8(kPage), QUrl(QStringLiteral("http://bare.invalid/")));
  return app.exec();
}
