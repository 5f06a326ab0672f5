/*
 * Makes two process-wide Qt settings that take hold only if made before the objects they govern
 * exist.
 */
#include "shell/web_views_ready.hpp"

#include <QCoreApplication>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace wardlet::app::shell {

void prepareForWebViews() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGLRhi);
}

}  // namespace wardlet::app::shell
