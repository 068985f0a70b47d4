#include "ZELMGUI.h"

#include "IControllerBase.h"
#include "IScreenManager.h"
#include "NativeBundle.h"
#include "ZELMParameters.h"

#include <QGuiApplication>
#include <QQmlContext>
#include <QQuickItem>
#include <QQuickView>
#include <QWindow>

#include <syslog.h>

namespace {
constexpr const char* kBundleIdentifier = "com.corvessa.zelm.aax";
constexpr const char* kViewBundle = "IAaxView.bundle";
const QUrl kRootUrl(QStringLiteral("qrc:/qml/plugin.qml"));
constexpr Qt::WindowFlags kEditorFlags = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus;

QRect editorGeometry(IControllerBase* controller)
{
    const QRect optimal = controller->screenManager()->optimalGeometry();
    return QRect(0, 0, optimal.width(), optimal.height());
}
} // namespace

AAX_IEffectGUI* ZELMGUI::Create()
{
    return new ZELMGUI;
}

ZELMGUI::~ZELMGUI()
{
    pop();
}

void ZELMGUI::CreateViewContents()
{
    const NativeBundle own = NativeBundle::withIdentifier(kBundleIdentifier);
    if (!own.isValid())
        return;
    NativeBundle views = NativeBundle::withPath(own.pathForResource(kViewBundle));
    syslog(LOG_NOTICE, "%d", views.preflight() ? 1 : 0);
    viewController() = NativeViewController::fromBundle(views, GetEffectParameters(), GetController());
}

void ZELMGUI::CreateViewContainer()
{
    // A view controller released by an earlier close is obtained again, so
    // the same editor object can open the editor more than once.
    if (!viewController().isValid())
        CreateViewContents();
    AAX_CEffectGUI_Cocoa::CreateViewContainer();

    auto* parameters = dynamic_cast<ZELMParameters*>(GetEffectParameters());
    m_controller = parameters ? parameters->controller() : nullptr;
    if (!m_controller)
        return;

    QQuickView* view = m_controller->quickView();
    if (!view)
        view = createQuickView(m_controller);
    m_view = view;

    // Shown by push() once it sits in the host's window (a top-level window
    // shown first would flash on the desktop). The view's colour is black
    // from the start: an X11 window made with an alpha channel for a
    // transparent colour draws nothing once the colour turns opaque.
    view->setColor(Qt::black);
    push();
    m_controller->editorReady();
}

QQuickView* ZELMGUI::createQuickView(IControllerBase* controller)
{
    auto* view = new QQuickView;
    view->rootContext()->setContextProperty(QStringLiteral("controller"), controller);
    // The root item fills the view and follows its size.
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(kRootUrl);
    view->setGeometry(editorGeometry(controller));
    view->setFlags(kEditorFlags);
    controller->setQuickView(view);
    // Refers to the view only: the editor object that made it may be gone
    // when the geometry changes.
    QObject::connect(controller->screenManager(), &IScreenManager::optimalGeometryChanged, view,
                     [view](QRect rect) { view->setGeometry(0, 0, rect.width(), rect.height()); });
    return view;
}

void ZELMGUI::push()
{
    if (!m_view || !viewController().isValid())
        return;
    const NativeView contents = viewController().view();
    if (!contents.isValid())
        return;
    syslog(LOG_NOTICE, "view pointer: %lu", contents.window());

    const QRect geometry = editorGeometry(m_controller);
    viewController().setPreferredContentSize(geometry.width(), geometry.height());
    viewController().updateViewConstraints();
    contents.setFrame(IAaxRect{0, 0, double(geometry.width()), double(geometry.height())});

    delete m_contentsWindow;
    m_contentsWindow = QWindow::fromWinId(WId(contents.window()));
    m_view->setParent(m_contentsWindow);
    m_view->setGeometry(geometry);
    m_view->show();
    // A dialog left open when the editor closed holds the keyboard still:
    // the window asks for it again.
    if (m_controller)
        m_controller->setViewEmbedded(true);
}

void ZELMGUI::pop()
{
    // The host's window goes away with its children: the view is hidden and
    // made a top-level window again first, so it survives for the next
    // opening. A text field of the editor's own still in use ends its edit
    // and gives the keyboard back: the next opening asks for it only once a
    // field is used again. An open dialog (it lies in the window's overlay,
    // not under the root item) keeps the keyboard and its field's focus:
    // the window stops asking for the keyboard while it is out of the host's
    // window and asks again at the next opening.
    if (m_view && m_view->parent()) {
        endEdits(m_view->rootObject());
        if (m_controller)
            m_controller->setViewEmbedded(false);
        m_view->hide();
        m_view->setParent(nullptr);
        QCoreApplication::processEvents();
        QGuiApplication::sync();
    }
    delete m_contentsWindow;
    m_contentsWindow = nullptr;
}

void ZELMGUI::endEdits(QQuickItem* item)
{
    if (!item)
        return;
    if (item->hasFocus() && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit")))
        item->setFocus(false);
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children)
        endEdits(child);
}

void ZELMGUI::cleanup()
{
    if (m_view)
        m_view->close();
}

void ZELMGUI::DeleteViewContainer()
{
    pop();
    AAX_CEffectGUI_Cocoa::DeleteViewContainer();
}
