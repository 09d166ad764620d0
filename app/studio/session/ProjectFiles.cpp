// The widget's file list: the project folder walked on the shared pool, one "files" message per walk.
#include "app/studio/session/DevtoolsSession.h"

#include "app/studio/session/ProjectSearch.h"
#include "app/studio/session/Logging.h"

namespace plix {

void DevtoolsSession::sendProjectFiles() {
    if (!sitePath) return;
    offQueue([path = *sitePath, site = site]() -> std::function<void(DevtoolsSession&)> {
        ProjectFileList list = listProjectFiles(path);
        if (list.capped)
            qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] the file list of ") + site +
                                                     QStringLiteral(" stops at ") + QString::number(list.files.size()) +
                                                     QStringLiteral(" files; the rest of ") + path +
                                                     QStringLiteral(" is not listed");
        return [files = std::move(list.files)](DevtoolsSession& session) { session.sendFileList(files); };
    });
}

void DevtoolsSession::sendFileList(const QStringList& files) {
    Json list = Json::array();
    for (const QString& file : files) list.push_back(file.toStdString());
    sendJSON(Json{{"type", "files"}, {"files", std::move(list)}});
}

}  // namespace plix
