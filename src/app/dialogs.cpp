/*
 * Shows file pickers and message boxes for the page and answers with what the user chose. The two
 * picker commands run as tasks: they read their options from JSON, then ask posts the dialog to
 * the GUI thread and blocks on a future until paths are delivered, where an empty list means
 * canceled. Chosen paths go to host.grantPaths before the answer is returned. The message box runs
 * on the GUI thread, does not wait, and answers through signals of the box.
 */
#include "app/dialogs.h"

#include "app/host.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QListView>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTreeView>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <future>

namespace vantrel::app::dialogs {
namespace {

// Missing and null both give an empty optional inside a successful Result; a value of another type
// is an error, not absence.
Result<std::optional<std::string>> optionalString(const Json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::optional<std::string>();
    if (!it->is_string())
        return fail(jsonTypeMismatch(*it, "a string"));
    return std::optional<std::string>(it->get<std::string>());
}

Result<std::vector<std::string>> stringList(const Json& value)
{
    if (!value.is_array())
        return fail(jsonTypeMismatch(value, "a sequence"));
    std::vector<std::string> out;
    for (const Json& item : value) {
        if (!item.is_string())
            return fail(jsonTypeMismatch(item, "a string"));
        out.push_back(item.get<std::string>());
    }
    return out;
}

// Both fields are required and name is checked first, so an empty object is refused with "missing
// field `name`". An empty extensions array is accepted here and falls out later in convertFilters.
Result<DialogFilter> readFilter(const Json& value)
{
    if (!value.is_object())
        return fail(jsonTypeMismatch(value, "struct DialogFilter"));
    const auto name = value.find("name");
    if (name == value.end())
        return fail("missing field `name`");
    if (!name->is_string())
        return fail(jsonTypeMismatch(*name, "a string"));
    const auto extensions = value.find("extensions");
    if (extensions == value.end())
        return fail("missing field `extensions`");
    auto list = stringList(*extensions);
    if (!list)
        return fail(list.error());
    return DialogFilter{name->get<std::string>(), std::move(*list)};
}

// The one answer of a dialog: delivered once; a dialog that goes away unanswered cancels.
class DialogAnswer
{
public:
    ~DialogAnswer() { deliver({}); }
    std::future<std::vector<std::string>> future() { return m_promise.get_future(); }
    void deliver(std::vector<std::string> paths)
    {
        // exchange returns the old flag, so later calls drop their paths; a second set_value on
        // the promise would throw.
        if (!std::exchange(m_delivered, true))
            m_promise.set_value(std::move(paths));
    }

private:
    std::promise<std::vector<std::string>> m_promise;
    bool m_delivered = false;
};

// Builds the strings Qt parses: a filter named Markdown with .md and markdown becomes "Markdown
// (*.md *.markdown)". An extension that already starts with a star, such as *.txt, is taken as a
// full pattern.
QStringList nameFilters(const std::vector<DialogFilter>& filters)
{
    QStringList out;
    for (const DialogFilter& filter : convertFilters(filters)) {
        QStringList patterns;
        for (const std::string& ext : filter.extensions)
            patterns << (QString::fromStdString(ext).startsWith(QLatin1Char('*'))
                             ? QString::fromStdString(ext)
                             : QStringLiteral("*.") + QString::fromStdString(ext));
        out << QString::fromStdString(filter.name) + QStringLiteral(" (") +
                   patterns.join(QLatin1Char(' ')) + QStringLiteral(")");
    }
    return out;
}

enum class Picker { SaveFile, OpenFile, OpenFiles, OpenFolder, OpenFolders };

// Shows the dialog on the GUI thread and waits (on the task thread) for its one answer.
std::vector<std::string> ask(Host& host, Picker picker, const DialogOptions& options)
{
    auto answer = std::make_shared<DialogAnswer>();
    auto result = answer->future();
    if (host.shuttingDown())
        return {};
    postTo(&host, [&host, picker, options, answer]() mutable {
        if (host.shuttingDown())
            return;
        auto* dialog = new QFileDialog(host.mainWindow);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        if (options.title)
            dialog->setWindowTitle(QString::fromStdString(*options.title));
        if (picker == Picker::SaveFile) {
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            if (options.defaultPath) {
                const std::filesystem::path proposed(*options.defaultPath);
                // A bare name opens in the user's Downloads folder.
                if (!proposed.parent_path().empty())
                    dialog->setDirectory(QString::fromStdString(proposed.parent_path().string()));
                else
                    dialog->setDirectory(
                        QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
                // A path ending in a slash has no file name, so no name is proposed.
                if (!proposed.filename().empty())
                    dialog->selectFile(QString::fromStdString(proposed.filename().string()));
            }
        } else {
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            const bool folders = picker == Picker::OpenFolder || picker == Picker::OpenFolders;
            dialog->setFileMode(folders ? QFileDialog::Directory
                                        : picker == Picker::OpenFiles ? QFileDialog::ExistingFiles
                                                                      : QFileDialog::ExistingFile);
            // Qt honours ShowDirsOnly only in Directory mode, which is set just above.
            if (folders)
                dialog->setOption(QFileDialog::ShowDirsOnly, true);
            // Unlike saving, opening takes the whole path as the folder and proposes no file.
            if (options.defaultPath)
                dialog->setDirectory(QString::fromStdString(*options.defaultPath));
            if (picker == Picker::OpenFolders) {
                // Several folders need Qt's own dialog, whose views allow a wider selection.
                dialog->setOption(QFileDialog::DontUseNativeDialog, true);
                // The order matters: choosing Qt's own dialog makes sure the views exist to be
                // found, and setFileMode above sets a selection mode that this replaces.
                for (auto* view : dialog->findChildren<QAbstractItemView*>())
                    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
            }
        }
        if (picker != Picker::OpenFolder && picker != Picker::OpenFolders) {
            const QStringList filters = nameFilters(options.filters);
            if (!filters.isEmpty())
                dialog->setNameFilters(filters);
        }
        // finished comes for both outcomes. A rejected dialog leaves paths empty, which the
        // commands report as canceled.
        QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int accepted) {
            std::vector<std::string> paths;
            if (accepted == QDialog::Accepted) {
                for (const QString& file : dialog->selectedFiles())
                    paths.push_back(file.toStdString());
            }
            answer->deliver(std::move(paths));
        });
        answer.reset(); // the dialog's connection now holds the only reference
        dialog->open();
    });
    // Blocks the calling thread until paths are delivered. On the GUI thread this would wait for a
    // dialog that the same thread has to show and run.
    return result.get();
}

// Reads the options object and makes both kinds of error look alike. Args::required has already
// put key and command into its error, but readDialogOptions knows neither, so the same prefix is
// added here, as in "invalid args `options` for command `show_open_dialog`: missing field `name`".
Result<DialogOptions> optionsArgument(const Args& args, bool withProperties)
{
    auto object = args.required<JsonObject>("options");
    if (!object)
        return fail(object.error());
    auto options = readDialogOptions(object->value, withProperties);
    if (!options)
        return fail("invalid args `options` for command `" + args.command() + "`: " +
                    options.error());
    return options;
}

// The message box: `title`, `message`, `kind` ("info", "warning", "error") and `buttons`
// ("Ok" or "OkCancel"), each read when it is a string. Answers "Ok" or "Cancel"; a box that
// goes away unanswered (its window closed) answers "Cancel".
void showMessage(Host& host, const Call& call)
{
    // A missing key and a value of another type both give the fallback, so the box still appears
    // and the call is not rejected for it.
    auto text = [&](const char* key, const char* fallback) {
        const auto it = call.args.find(key);
        if (it != call.args.end() && it->is_string())
            return QString::fromStdString(it->get<std::string>());
        return QString::fromLatin1(fallback);
    };
    auto* box = new QMessageBox(host.mainWindow);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(text("title", "Vantrel"));
    box->setText(text("message", ""));
    const QString kind = text("kind", "info");
    box->setIcon(kind == QLatin1String("error")     ? QMessageBox::Critical
                 : kind == QLatin1String("warning") ? QMessageBox::Warning
                                                    : QMessageBox::Information);
    const QString buttons = text("buttons", "Ok");
    box->setStandardButtons(buttons == QLatin1String("OkCancel")
                                ? QMessageBox::Ok | QMessageBox::Cancel
                                : QMessageBox::Ok);
    QObject::connect(box, &QMessageBox::finished, box, [box, reply = call.reply] {
        const bool ok = box->clickedButton() == box->button(QMessageBox::Ok);
        reply->resolve(Json(ok ? "Ok" : "Cancel"));
    });
    // Covers a box destroyed with its parent before it finished. By then it is only a QObject, so
    // the slot uses the reply alone. The answered() check keeps a normal close from being logged
    // as a second answer, and without this slot ~Reply would reject the call.
    QObject::connect(box, &QObject::destroyed, [reply = call.reply] {
        if (!reply->answered())
            reply->resolve(Json("Cancel"));
    });
    box->open();
}

} // namespace

// Fields are read in a fixed order and the first bad one ends the reading with its error. Unknown
// keys are ignored, and a null counts as absent.
Result<DialogOptions> readDialogOptions(const Json& options, bool withProperties)
{
    if (!options.is_object())
        return fail(jsonTypeMismatch(options, "a map"));
    DialogOptions read;
    auto title = optionalString(options, "title");
    if (!title)
        return fail(title.error());
    read.title = *title;
    auto defaultPath = optionalString(options, "defaultPath");
    if (!defaultPath)
        return fail(defaultPath.error());
    read.defaultPath = *defaultPath;
    if (const auto it = options.find("filters"); it != options.end() && !it->is_null()) {
        if (!it->is_array())
            return fail(jsonTypeMismatch(*it, "a sequence"));
        for (const Json& entry : *it) {
            auto filter = readFilter(entry);
            if (!filter)
                return fail(filter.error());
            read.filters.push_back(std::move(*filter));
        }
    }
    if (const auto it = options.find("companionFiles"); it != options.end() && !it->is_null()) {
        auto list = stringList(*it);
        if (!list)
            return fail(list.error());
        read.companionFiles = std::move(*list);
    }
    // For a save dialog properties is not looked at, so even a malformed value there passes.
    if (withProperties) {
        if (const auto it = options.find("properties"); it != options.end() && !it->is_null()) {
            auto list = stringList(*it);
            if (!list)
                return fail(list.error());
            read.properties = std::move(*list);
        }
    }
    return read;
}

// Places companion names beside the chosen file: /srv/out/a.html with a.css and img/b.png gives
// just /srv/out/a.css, as a slash is not an accepted character. Refused names are skipped without
// an error and do not count towards kMaxCompanions.
std::vector<std::string> companionPaths(const std::string& chosen, const std::vector<std::string>& names)
{
    std::vector<std::string> out;
    const std::filesystem::path folder = std::filesystem::path(chosen).parent_path();
    if (folder.empty())
        return out;
    auto plain = [](const std::string& name) {
        // Refusing a leading dot rules out .. as well as hidden names.
        if (name.empty() || name.size() > 255 || name.front() == '.')
            return false;
        return std::all_of(name.begin(), name.end(), [](char c) {
            // isalnum is undefined for negative values, which a plain char can hold for bytes
            // above 127.
            const auto u = static_cast<unsigned char>(c);
            return std::isalnum(u) || c == ' ' || c == '_' || c == '-' || c == '+' || c == '.';
        });
    };
    for (const std::string& name : names) {
        if (out.size() >= kMaxCompanions)
            break;
        if (plain(name))
            out.push_back((folder / name).string());
    }
    return out;
}

// Prepares extensions for nameFilters: .md becomes md and .tar.gz becomes tar.gz, with inner dots
// kept. A lone star is dropped, and a filter left empty goes with it, so when the only filter is *
// the dialog gets no name filters.
std::vector<DialogFilter> convertFilters(const std::vector<DialogFilter>& filters)
{
    std::vector<DialogFilter> out;
    for (const DialogFilter& filter : filters) {
        DialogFilter converted{filter.name, {}};
        for (std::string ext : filter.extensions) {
            ext.erase(0, ext.find_first_not_of('.') == std::string::npos ? ext.size()
                                                                          : ext.find_first_not_of('.'));
            if (ext != "*")
                converted.extensions.push_back(std::move(ext));
        }
        if (!converted.extensions.empty())
            out.push_back(std::move(converted));
    }
    return out;
}

// The handlers capture host by reference, so it must outlive them. The pickers are Tasks commands
// because ask blocks; the message box does without answering(), which would need a result as soon
// as its body returned.
Result<void> registerArea(Host& host)
{
    return host.commands.addAll(
        "dialogs",
        {
            {"show_save_dialog", Window::Main, Thread::Tasks,
             answering([&host](const Args& args, const Call&) -> Result<Json> {
                 auto options = optionsArgument(args, false);
                 if (!options)
                     return fail(options.error());
                 const auto paths = ask(host, Picker::SaveFile, *options);
                 if (paths.empty())
                     return Json{{"canceled", true}};
                 host.grantPaths(paths);
                 host.grantPaths(companionPaths(paths.front(), options->companionFiles));
                 return Json{{"canceled", false}, {"filePath", paths.front()}};
             })},
            {"show_open_dialog", Window::Main, Thread::Tasks,
             answering([&host](const Args& args, const Call&) -> Result<Json> {
                 auto options = optionsArgument(args, true);
                 if (!options)
                     return fail(options.error());
                 auto has = [&](const char* property) {
                     return std::find(options->properties.begin(), options->properties.end(),
                                      property) != options->properties.end();
                 };
                 // openDirectory decides between files and folders, multiSelections between one
                 // and several: both together give OpenFolders, neither gives OpenFile. Other
                 // properties have no effect.
                 const bool folders = has("openDirectory");
                 const bool several = has("multiSelections");
                 const Picker picker =
                     folders ? (several ? Picker::OpenFolders : Picker::OpenFolder)
                             : (several ? Picker::OpenFiles : Picker::OpenFile);
                 const auto paths = ask(host, picker, *options);
                 // The cancel answer still carries an empty filePaths, so the page can read the
                 // array either way.
                 if (paths.empty())
                     return Json{{"canceled", true}, {"filePaths", Json::array()}};
                 host.grantPaths(paths);
                 return Json{{"canceled", false}, {"filePaths", paths}};
             })},
            // A modal box over the main window; only the main window may raise one.
            {"plugin:dialog|message", Window::Main, Thread::Gui,
             [&host](const Call& call) { showMessage(host, call); }},
        });
}

} // namespace vantrel::app::dialogs
