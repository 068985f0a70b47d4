// FakeGain: a small effect on the platform layer, built as a plug-in bundle
// for the host's tests. It is written the way a product plug-in is: the
// module owns one Qt application; a restored state and its own parameter
// changes are made on the GUI thread; its editor embeds a Qt window into the
// view bundle's view.
//
//   out = in * gain + offset      (Fake_Gain default 0.5, Fake_Offset default 0)
//
// Test hooks, read from the environment:
//   FAKEGAIN_SET_ON_START=ID=VALUE          sets the parameter from the GUI thread once the
//                                           main loop runs after EffectInit
//   FAKEGAIN_SET_AFTER_BLOCKS=N:ID=VALUE    the same, once N blocks have been rendered
//   FAKEGAIN_TRANSPORT=1                    writes tempo / 1000 to the left output and the
//                                           play state to the right output instead

#include "AAX_CEffectGUI.h"
#include "AAX_CMonolithicParameters.h"
#include "AAX_CheckedResult.h"
#include "AAX_Exports.h"
#include "NativeBundle.h"
#include "NativeView.h"

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QRasterWindow>
#include <QThread>
#include <QTimer>

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Used twice: to register the effect and, in CreateViewContents, to find this plug-in's own
// bundle. Both have to match the identifier the bundle carries.
constexpr const char* kIdentifier = "com.corvessa.fakegain.aax";
constexpr const char* kGainID = "Fake_Gain";
constexpr const char* kOffsetID = "Fake_Offset";
constexpr AAX_CTypeID kChunkID = AAX_FourCC("fkst");
constexpr const char* kChunkName = "Fake State";
// The window's geometry, the view's frame and the preferred content size all use this pair, so
// they stay equal.
constexpr int kEditorWidth = 320;
constexpr int kEditorHeight = 200;
const QColor kEditorColour(0x2e, 0x8b, 0x57);

// Returns the application already present, or makes one. Qt ties it to the thread of that first
// call, which is what expectGuiThread compares with. Qt keeps references to argc and argv for the
// application's whole life, hence the statics.
QGuiApplication* application()
{
    static int argc = 1;
    static char name[] = "fakegain";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance())
        new QGuiApplication(argc, argv); // never deleted
    return static_cast<QGuiApplication*>(QGuiApplication::instance());
}

// The host calls everything but the render call on the thread of the Qt
// application object; a call from elsewhere is reported for the tests.
void expectGuiThread(const char* where)
{
    if (QThread::currentThread() != application()->thread())
        std::fprintf(stderr, "fakegain: %s called off the GUI thread\n", where);
}

// "ID=VALUE" -> the two parts.
bool parseSet(const char* text, std::string* id, double* value)
{
    // Missing text or text without "=" gives false and leaves both outputs alone. "Fake_Gain=0.75"
    // gives "Fake_Gain" and 0.75; a value that is not a number becomes 0, as atof does.
    const char* equals = text ? std::strchr(text, '=') : nullptr;
    if (!equals)
        return false;
    *id = std::string(text, equals);
    *value = std::atof(equals + 1);
    return true;
}

class EditorWindow final : public QRasterWindow
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), kEditorColour);
    }
};

// Work is split between two threads. State, restoring and test sets belong to the GUI thread,
// while m_gain and m_offset belong to the render thread and change only through the change list
// RenderAudio receives. m_blocks is the one value passed back from rendering, and is atomic for
// that reason.
class FakeParameters final : public AAX_CMonolithicParameters
{
public:
    static AAX_IEffectParameters* Create() { return new FakeParameters; }

    // Qt wants a child object made on its parent's thread, so instances have to be created on the
    // application's thread.
    FakeParameters() : m_context(new QObject(application())) {}
    ~FakeParameters() override
    {
        expectGuiThread("the destructor");
        // Empty if no block was ever rendered, and then nothing is printed.
        if (m_renderThread[0])
            std::fprintf(stderr, "fakegain: rendered on \"%s\"\n", m_renderThread);
        delete m_window;
        // The timers and queued calls hold a plain this pointer. Deleting their context here keeps
        // them from running on a destroyed object.
        delete m_context; // its timers and queued calls go with it
    }

    AAX_Result EffectInit() override
    {
        expectGuiThread("EffectInit");
        AAX_CheckedResult err;
        err = addParameter(kGainID, "Gain", 0.5f);
        err = addParameter(kOffsetID, "Offset", 0.0f);
        // Only the variable's presence counts, so any value switches the probe on.
        m_transportProbe = std::getenv("FAKEGAIN_TRANSPORT") != nullptr;
        // Comes after the parameters have been added. The sets themselves wait for the event loop,
        // so they run after this method has returned.
        scheduleTestSets();
        return err;
    }

    void RenderAudio(AAX_SInstrumentRenderInfo* info, const TParamValPair* changes[], int32_t count) override
    {
        // Only the first call asks for the name. Linux limits thread names to 16 bytes with the
        // terminator, which is the size of the array.
        if (!m_renderThread[0])
            pthread_getname_np(pthread_self(), m_renderThread, sizeof m_renderThread);
        // The values are kept between blocks: a block without changes renders with the last gain
        // and offset. A change that cannot be read as a float is passed over.
        for (int32_t i = 0; i < count; ++i) {
            float value = 0.0f;
            if (!changes[i]->second->GetValueAsFloat(&value))
                continue;
            if (std::strcmp(changes[i]->first, kGainID) == 0)
                m_gain = value;
            else if (std::strcmp(changes[i]->first, kOffsetID) == 0)
                m_offset = value;
        }
        AAX_EStemFormat inputStem = AAX_eStemFormat_Stereo, outputStem = AAX_eStemFormat_Stereo;
        Controller()->GetInputStemFormat(&inputStem);
        Controller()->GetOutputStemFormat(&outputStem);
        const float* inL = info->mAudioInputs[0];
        // Null for a mono stem, so the second channel is touched only when the configuration has
        // one.
        const float* inR = AAX_StemChannelCount(inputStem) >= 2 ? info->mAudioInputs[1] : nullptr;
        float* outL = info->mAudioOutputs[0];
        float* outR = AAX_StemChannelCount(outputStem) >= 2 ? info->mAudioOutputs[1] : nullptr;
        const int32_t frames = *info->mNumSamples;

        if (m_transportProbe) {
            bool playing = false;
            double tempo = 0;
            // Without a transport both outputs are 0. A tempo of 120 gives 0.12 on the left, and
            // the right is 1 while playing.
            if (AAX_ITransport* transport =
                    info->mTransportNode ? info->mTransportNode->GetTransport() : nullptr) {
                transport->IsTransportPlaying(&playing);
                transport->GetCurrentTempo(&tempo);
            }
            for (int32_t f = 0; f < frames; ++f) {
                outL[f] = float(tempo / 1000.0);
                if (outR)
                    outR[f] = playing ? 1.0f : 0.0f;
            }
        } else {
            // With gain 0.5 and offset 0.1, an input of 0.8 gives 0.5. A right output without a
            // right input is computed from the left one.
            for (int32_t f = 0; f < frames; ++f) {
                outL[f] = inL[f] * m_gain + m_offset;
                if (outR)
                    outR[f] = (inR ? inR[f] : inL[f]) * m_gain + m_offset;
            }
        }
        // Counted after the output is written, so a count of N means N finished blocks. The
        // release pairs with the acquire load in the polling timer.
        m_blocks.fetch_add(1, std::memory_order_release);
    }

    AAX_Result GetNumberOfChunks(int32_t* n) const override
    {
        if (!n)
            return AAX_ERROR_NULL_OBJECT;
        *n = 1;
        return AAX_SUCCESS;
    }

    AAX_Result GetChunkIDFromIndex(int32_t index, AAX_CTypeID* id) const override
    {
        // Index 0 is the only one there is; any other gets ID 0 along with the error.
        if (!id)
            return AAX_ERROR_NULL_OBJECT;
        *id = index == 0 ? kChunkID : 0;
        return index == 0 ? AAX_SUCCESS : AAX_ERROR_INVALID_CHUNK_INDEX;
    }

    AAX_Result GetChunkSize(AAX_CTypeID id, uint32_t* size) const override
    {
        if (!size)
            return AAX_ERROR_NULL_OBJECT;
        if (id != kChunkID) {
            *size = 0;
            return AAX_ERROR_INVALID_CHUNK_ID;
        }
        // Remembered for GetChunk, which refuses to write a text of another length. The member is
        // mutable because this method is const.
        m_reportedSize = uint32_t(stateText().size());
        *size = m_reportedSize;
        return AAX_SUCCESS;
    }

    AAX_Result GetChunk(AAX_CTypeID id, AAX_SPlugInChunk* chunk) const override
    {
        if (!chunk)
            return AAX_ERROR_NULL_OBJECT;
        if (id != kChunkID)
            return AAX_ERROR_INVALID_CHUNK_ID;
        const QByteArray text = stateText();
        // The caller's buffer was sized from the last GetChunkSize. If gain went from 0.5 to 0.25
        // in between, the text is one character longer and is refused instead of running past the
        // end. Without an earlier GetChunkSize the remembered size is 0, and this fails too.
        if (text.isEmpty() || uint32_t(text.size()) != m_reportedSize)
            return AAX_ERROR_INCORRECT_CHUNK_SIZE;
        chunk->fSize = text.size();
        chunk->fVersion = -1;
        // Clearing the whole field and copying at most one byte less than its size keeps the name
        // terminated.
        std::memset(chunk->fName, 0, sizeof chunk->fName);
        std::strncpy(reinterpret_cast<char*>(chunk->fName), kChunkName, sizeof chunk->fName - 1);
        std::memcpy(chunk->fData, text.constData(), size_t(text.size()));
        return AAX_SUCCESS;
    }

    AAX_Result SetChunk(AAX_CTypeID id, const AAX_SPlugInChunk* chunk) override
    {
        if (!chunk)
            return AAX_ERROR_NULL_OBJECT;
        if (id != kChunkID)
            return AAX_ERROR_INVALID_CHUNK_ID;
        expectGuiThread("SetChunk");
        // Parsed before returning, so the queued call carries its own copy and does not need the
        // caller's chunk. Text that does not parse gives an empty object, which restore turns into
        // the default values.
        const QJsonObject state = QJsonDocument::fromJson(QByteArray(chunk->fData, chunk->fSize)).object();
        // Queued even on the GUI thread, so success means that the state was accepted, not yet
        // applied. Until the event loop runs the call, GetChunk and CompareActiveChunk still see
        // the old values.
        QMetaObject::invokeMethod(
            m_context, [this, state] { restore(state); }, Qt::QueuedConnection);
        return AAX_SUCCESS;
    }

    // Compares parsed objects instead of bytes, so spacing and key order make no difference. A
    // chunk with another ID counts as different.
    AAX_Result CompareActiveChunk(const AAX_SPlugInChunk* chunk, AAX_CBoolean* differs) const override
    {
        if (!chunk || !differs)
            return AAX_ERROR_NULL_OBJECT;
        *differs = chunk->fChunkID != kChunkID ||
                   QJsonDocument::fromJson(QByteArray(chunk->fData, chunk->fSize)).object() != state();
        return AAX_SUCCESS;
    }

    // The editor's window, one per instance, kept across openings.
    QWindow* editorWindow()
    {
        // Made at the first opening and deleted by this class's destructor, so the editor only
        // borrows it.
        if (!m_window) {
            m_window = new EditorWindow;
            m_window->setFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
            m_window->setGeometry(0, 0, kEditorWidth, kEditorHeight);
        }
        return m_window;
    }

private:
    // The range is 0 to 1 and linear, so normalized and real values are the same number: a
    // normalized 0.25 is a gain of 0.25. state, restore and the test sets use normalized values
    // while RenderAudio reads real ones, so another range would need a conversion there.
    // Synchronizing the parameter is what brings its changes to RenderAudio.
    AAX_Result addParameter(const char* id, const char* name, float defaultValue)
    {
        auto* parameter = new AAX_CParameter<float>(
            id, AAX_CString(name), defaultValue, AAX_CLinearTaperDelegate<float, 0>(0.0f, 1.0f),
            AAX_CUnitDisplayDelegateDecorator<float>(AAX_CNumberDisplayDelegate<float, 1u, 1u>(),
                                                     AAX_CString("")),
            true);
        parameter->SetNumberOfSteps(512);
        parameter->SetType(AAX_eParameterType_Continuous);
        AAX_CheckedResult err;
        err = ParameterManager().AddParameter(parameter);
        err = AddSynchronizedParameter(*parameter);
        return err;
    }

    QJsonObject state() const
    {
        double gain = 0, offset = 0;
        GetParameterNormalizedValue(kGainID, &gain);
        GetParameterNormalizedValue(kOffsetID, &offset);
        // The trip through float gives the value the float parameter can hold: 0.1 becomes
        // 0.10000000149011612. A saved state then compares equal to the same state after it was
        // restored.
        return QJsonObject{{"gain", double(float(gain))}, {"offset", double(float(offset))}};
    }

    // The length depends on the values, as 0.25 takes more characters than 0.5, so it has to be
    // measured anew for each state.
    QByteArray stateText() const { return QJsonDocument(state()).toJson(QJsonDocument::Indented); }

    // GUI thread.
    void restore(const QJsonObject& state)
    {
        // A missing key, or one that is not a number, falls back to the default EffectInit gives
        // that parameter.
        SetParameterNormalizedValue(kGainID, state.value("gain").toDouble(0.5));
        SetParameterNormalizedValue(kOffsetID, state.value("offset").toDouble(0.0));
    }

    // Both hooks may be set together. The lambdas take id and value by copy, since these locals
    // are filled again by the second hook and gone after the return.
    void scheduleTestSets()
    {
        std::string id;
        double value = 0;
        if (parseSet(std::getenv("FAKEGAIN_SET_ON_START"), &id, &value))
            QTimer::singleShot(0, m_context,
                               [this, id, value] { SetParameterNormalizedValue(id.c_str(), value); });

        const char* later = std::getenv("FAKEGAIN_SET_AFTER_BLOCKS");
        const char* colon = later ? std::strchr(later, ':') : nullptr;
        // In "100:Fake_Gain=0.25", atoi stops at the colon and gives 100, and the rest is parsed
        // as in the first hook. Without a colon the hook does nothing.
        if (colon && parseSet(colon + 1, &id, &value)) {
            const int blocks = std::atoi(later);
            auto* poll = new QTimer(m_context);
            QObject::connect(poll, &QTimer::timeout, m_context, [this, poll, blocks, id, value] {
                // Checked about every millisecond on the GUI thread, so the set comes at or after
                // the given block count, not exactly on it. Stopping the timer makes it happen
                // once.
                if (m_blocks.load(std::memory_order_acquire) < blocks)
                    return;
                poll->stop();
                SetParameterNormalizedValue(id.c_str(), value);
            });
            poll->start(1);
        }
    }

    // Parent of the timers and receiver of the queued calls, which therefore run on its thread,
    // the GUI thread.
    QObject* m_context;
    QWindow* m_window = nullptr;
    mutable uint32_t m_reportedSize = 0;
    bool m_transportProbe = false;
    float m_gain = 0.5f;   // render thread
    float m_offset = 0.0f; // render thread
    std::atomic<int> m_blocks{0};
    char m_renderThread[16] = {}; // the name of the thread of the first render call
};

// CreateViewContents gets the view controller, CreateViewContainer puts its view into the host's
// window and the Qt window into that view, and DeleteViewContainer undoes this. The Qt window
// belongs to FakeParameters and so outlives each opening.
class FakeGui final : public AAX_CEffectGUI
{
public:
    static AAX_IEffectGUI* Create() { return new FakeGui; }

    AAX_Result GetViewSize(AAX_Point* size) const override
    {
        // Without a view controller the size is left as the caller had it, and the result is still
        // success.
        if (size && m_viewController.isValid()) {
            const IAaxRect frame = m_viewController.view().frame();
            size->horz = float(frame.width);
            size->vert = float(frame.height);
        }
        return AAX_SUCCESS;
    }

protected:
    void CreateViewContents() override
    {
        const NativeBundle own = NativeBundle::withIdentifier(kIdentifier);
        if (!own.isValid()) {
            std::fprintf(stderr, "fakegain: no bundle %s\n", kIdentifier);
            return;
        }
        // The view bundle is looked up among this plug-in's own resources. The preflight result is
        // only printed; what decides is whether the controller below is valid.
        NativeBundle views = NativeBundle::withPath(own.pathForResource("IAaxView.bundle"));
        std::fprintf(stderr, "fakegain: preflight %d\n", int(views.preflight()));
        std::string error;
        m_viewController =
            NativeViewController::fromBundle(views, GetEffectParameters(), GetController(), &error);
        if (!m_viewController.isValid())
            std::fprintf(stderr, "fakegain: no view controller: %s\n", error.c_str());
    }

    void CreateViewContainer() override
    {
        expectGuiThread("CreateViewContainer");
        if (GetViewContainerType() == AAX_eViewContainer_Type_X11Window && m_viewController.isValid()) {
            const NativeView container =
                m_viewController.viewForWindow(AAX_X11WindowFromViewContainerPtr(GetViewContainerPtr()));
            container.addSubview(m_viewController.view());
        }
        // Null when the effect's parameters are of another class, and then there is no editor
        // window to show.
        auto* parameters = dynamic_cast<FakeParameters*>(GetEffectParameters());
        if (!parameters)
            return;
        // Without a view controller there is nowhere to show the window:
        // the host's window stays empty.
        if (!m_viewController.isValid())
            return;
        QWindow* window = parameters->editorWindow();
        // The native window has to exist before its ID goes to addSubview. Showing comes last, as
        // showing it earlier would put it up as a top-level window of its own.
        window->create();
        m_viewController.setPreferredContentSize(kEditorWidth, kEditorHeight);
        m_viewController.updateViewConstraints();
        const NativeView contents = m_viewController.view();
        contents.setFrame(IAaxRect{0, 0, kEditorWidth, kEditorHeight});
        contents.addSubview(IAaxNativeView(window->winId()));
        window->show();
    }

    void DeleteViewContainer() override
    {
        if (m_viewController.isValid()) {
            // The view leaves the host's window before the controller is released. After the reset
            // the controller is invalid, so a second call does nothing.
            m_viewController.view().removeFromSuperview();
            m_viewController.reset();
        }
    }

private:
    NativeViewController m_viewController;
};

} // namespace

AAX_Result GetEffectDescriptions(AAX_ICollection* collection)
{
    if (!collection)
        return AAX_ERROR_NULL_OBJECT;
    AAX_IEffectDescriptor* descriptor = collection->NewDescriptor();
    if (!descriptor)
        return AAX_ERROR_NULL_OBJECT;
    AAX_CheckedResult err;
    err = descriptor->AddName("FakeGain");
    err = descriptor->AddCategory(AAX_ePlugInCategory_Dynamics);
    // One setup serves both configurations: bypass, the transport need and the shared IDs carry
    // over, and only the stem formats and the plug-in ID change. The transport is asked for in
    // both because the FAKEGAIN_TRANSPORT probe can run in either.
    AAX_SInstrumentSetupInfo setup;
    setup.mManufacturerID = AAX_FourCC("CRVS");
    setup.mProductID = AAX_FourCC("FAKE");
    setup.mAudiosuiteID = AAX_FourCC("none");
    setup.mCanBypass = true;
    setup.mNeedsTransport = true;
    setup.mInputStemFormat = setup.mOutputStemFormat = AAX_eStemFormat_Mono;
    setup.mPluginID = AAX_FourCC("mono");
    err = AAX_CMonolithicParameters::StaticDescribe(descriptor, setup);
    setup.mInputStemFormat = setup.mOutputStemFormat = AAX_eStemFormat_Stereo;
    setup.mPluginID = AAX_FourCC("ster");
    err = AAX_CMonolithicParameters::StaticDescribe(descriptor, setup);
    err = descriptor->AddProcPtr(reinterpret_cast<void*>(&FakeParameters::Create),
                                 kAAX_ProcPtrID_Create_EffectParameters);
    err = descriptor->AddProcPtr(reinterpret_cast<void*>(&FakeGui::Create), kAAX_ProcPtrID_Create_EffectGUI);
    err = collection->AddEffect(kIdentifier, descriptor);
    err = collection->SetManufacturerName("Corvessa");
    err = collection->AddPackageName("FakeGain");
    err = collection->SetPackageVersion(1);
    return err;
}
