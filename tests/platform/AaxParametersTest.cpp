// Parameters of the platform layer: tapers, display text, the parameter's
// two value paths and the manager; the checked result and the small helpers.

#include "AAX_CheckedResult.h"
#include "AAX_Parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

// Checks the classes directly in the test process, comparing results with numbers worked out by
// hand. A parameter ties the pieces together: its taper maps normalized values to real ones, its
// display delegate turns those into text, and its automation delegate, when set, receives changes
// as requests instead of letting them take effect. RecordingDelegate plays the host on that path,
// and newParameter builds the parameters that the later tests use.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LinearTaper, MapsAndClamps)
{
    // The range is 10 to 20, so the expected value is 10 + normalized * 10: 0.5 gives 15. Input
    // outside 0..1 is clamped, and NaN lands on the minimum.
    const AAX_CLinearTaperDelegate<float, 0> taper(10.0f, 20.0f);
    struct Case
    {
        double normalized;
        float real;
    };
    for (const Case c :
         {Case{0.0, 10.0f}, {0.5, 15.0f}, {1.0, 20.0f}, {-0.5, 10.0f}, {1.5, 20.0f}, {kNaN, 10.0f}}) {
        SCOPED_TRACE(c.normalized);
        EXPECT_FLOAT_EQ(taper.NormalizedToReal(c.normalized), c.real);
    }
    EXPECT_DOUBLE_EQ(taper.RealToNormalized(12.5f), 0.25);
    EXPECT_DOUBLE_EQ(taper.RealToNormalized(99.0f), 1.0);
    EXPECT_DOUBLE_EQ(taper.RealToNormalized(std::numeric_limits<float>::quiet_NaN()), 0.0);
    // Bounds given the wrong way round and an empty range stay usable.
    using Taper = AAX_CLinearTaperDelegate<float, 0>;
    // Reversed bounds are put in order, not taken as a falling taper: 0.75 between 1 and 0 gives
    // 0.75, where a falling one would give 0.25.
    EXPECT_FLOAT_EQ(Taper(1.0f, 0.0f).NormalizedToReal(0.75), 0.75f);
    // With both bounds at 3 the plain formula would divide zero by zero; the expected answer is
    // 0.0.
    EXPECT_DOUBLE_EQ(Taper(3.0f, 3.0f).RealToNormalized(3.0f), 0.0);
}

TEST(LinearTaper, RoundsToItsPrecision)
{
    // The second template argument sets the steps per unit: 0.1234 * 10 is 1.234, which rounds to
    // 1 and gives 0.1. Zero, used below, turns rounding off.
    const AAX_CLinearTaperDelegate<float, 10> tenths(0.0f, 1.0f);
    EXPECT_FLOAT_EQ(tenths.NormalizedToReal(0.1234), 0.1f);
    const AAX_CLinearTaperDelegate<float, 0> exact(0.0f, 1.0f);
    EXPECT_FLOAT_EQ(exact.NormalizedToReal(0.1234), 0.1234f);
}

TEST(DisplayDelegates, OneDecimalWithASpaceAndAUnit)
{
    const AAX_CUnitDisplayDelegateDecorator<float> plain(AAX_CNumberDisplayDelegate<float, 1u, 1u>(),
                                                         AAX_CString(""));
    const AAX_CUnitDisplayDelegateDecorator<float> decibels(AAX_CNumberDisplayDelegate<float, 1u, 1u>(),
                                                            AAX_CString("dB"));
    struct Case
    {
        float value;
        const char* plain;
        const char* decibels;
    };
    // -2.25 is exact in binary and so a true tie at one decimal; the expected -2.2 takes the even
    // digit, where rounding away from zero would give -2.3.
    for (const Case c : {Case{0.0f, "0.0 ", "0.0 dB"},
                         {0.5f, "0.5 ", "0.5 dB"},
                         {1.0f, "1.0 ", "1.0 dB"},
                         {0.06f, "0.1 ", "0.1 dB"},
                         {-2.25f, "-2.2 ", "-2.2 dB"}}) {
        // One string serves both calls, so ValueToString has to replace its contents; appending
        // would leave the first text in front of the second.
        AAX_CString text;
        ASSERT_TRUE(plain.ValueToString(c.value, &text));
        EXPECT_STREQ(text.Get(), c.plain);
        ASSERT_TRUE(decibels.ValueToString(c.value, &text));
        EXPECT_STREQ(text.Get(), c.decibels);
    }
    float value = 0;
    EXPECT_TRUE(decibels.StringToValue(AAX_CString("0.7 dB"), &value));
    EXPECT_FLOAT_EQ(value, 0.7f);
    EXPECT_FALSE(decibels.StringToValue(AAX_CString("loud"), &value));
    EXPECT_FALSE(plain.ValueToString(0.5f, nullptr));
}

// Keeps the requests in order of arrival and sends nothing back, so a parameter attached to it
// holds on to its old value.
class RecordingDelegate : public AAX_IAutomationDelegate
{
public:
    AAX_Result PostSetValueRequest(AAX_CParamID identifier, double value) override
    {
        requests.emplace_back(identifier, value);
        return AAX_SUCCESS;
    }
    std::vector<std::pair<std::string, double>> requests;
};

// The caller owns the returned pointer and must hand it to a unique_ptr or to AddParameter, which
// takes it over even when it refuses it. The value is in real units, not normalized.
AAX_CParameter<float>* newParameter(const char* id, float minimum = 0.0f, float maximum = 1.0f,
                                    float value = 0.5f)
{
    return new AAX_CParameter<float>(id, AAX_CString("Name"), value,
                                     AAX_CLinearTaperDelegate<float, 0>(minimum, maximum),
                                     AAX_CNumberDisplayDelegate<float, 1u, 1u>(), true);
}

TEST(Parameter, DefaultsAndHostUpdates)
{
    std::unique_ptr<AAX_CParameter<float>> p(newParameter("P", 10.0f, 20.0f, 12.0f));
    EXPECT_DOUBLE_EQ(p->GetNormalizedDefaultValue(), 0.2);
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 0.2);
    EXPECT_EQ(p->GetType(), AAX_eParameterType_Continuous);

    EXPECT_EQ(p->UpdateNormalizedValue(0.75), AAX_SUCCESS);
    float real = 0;
    ASSERT_TRUE(p->GetValueAsFloat(&real));
    EXPECT_FLOAT_EQ(real, 17.5f);
    // A value that is too large is clamped and still counts as success, while NaN is refused and
    // leaves the stored 1.0 alone.
    EXPECT_EQ(p->UpdateNormalizedValue(3.0), AAX_SUCCESS);
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 1.0);
    EXPECT_EQ(p->UpdateNormalizedValue(kNaN), AAX_ERROR_INVALID_ARGUMENT);
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 1.0);

    AAX_CString text;
    // Formats the value passed in, not the current one: 0.5 maps to 15, although the parameter
    // stands at 1.0, which is 20.
    ASSERT_TRUE(p->GetNormalizedValueString(0.5, &text));
    EXPECT_STREQ(text.Get(), "15.0 ");
}

TEST(Parameter, OwnChangesGoThroughTheHost)
{
    std::unique_ptr<AAX_CParameter<float>> p(newParameter("P"));
    // Without a host the change is taken at once.
    EXPECT_EQ(p->SetNormalizedValue(0.25), AAX_SUCCESS);
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 0.25);

    RecordingDelegate host;
    p->SetAutomationDelegate(&host);
    EXPECT_EQ(p->SetNormalizedValue(1.25), AAX_SUCCESS);
    EXPECT_EQ(p->SetNormalizedValue(kNaN), AAX_ERROR_INVALID_ARGUMENT);
    // Two calls but one request: the NaN was refused before it reached the delegate.
    ASSERT_EQ(host.requests.size(), 1u);
    EXPECT_EQ(host.requests[0].first, "P");
    EXPECT_DOUBLE_EQ(host.requests[0].second, 1.0);  // clamped before it leaves
    EXPECT_DOUBLE_EQ(p->GetNormalizedValue(), 0.25); // unchanged until the host sends it back
}

TEST(ParameterManager, RefusesBadParametersAndOwnsThemAll)
{
    AAX_CParameterManager manager;
    EXPECT_EQ(manager.AddParameter(nullptr), AAX_ERROR_NULL_OBJECT);
    EXPECT_EQ(manager.AddParameter(newParameter("A")), AAX_SUCCESS);
    EXPECT_EQ(manager.AddParameter(newParameter("A")), AAX_ERROR_INVALID_ARGUMENT); // deleted, not leaked
    EXPECT_EQ(manager.AddParameter(newParameter("")), AAX_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(manager.AddParameter(newParameter("B")), AAX_SUCCESS);
    manager.Seal();
    EXPECT_EQ(manager.AddParameter(newParameter("C")), AAX_ERROR_INVALID_STATE);

    // Refused parameters take no slot, so B, offered in the fifth call, has index 1.
    EXPECT_EQ(manager.NumParameters(), 2);
    EXPECT_EQ(manager.GetParameterIndex("B"), 1);
    EXPECT_EQ(manager.GetParameterIndex("C"), -1);
    EXPECT_EQ(manager.GetParameterIndex(nullptr), -1);
    EXPECT_EQ(manager.GetParameter(2), nullptr);
    EXPECT_EQ(manager.GetParameter(-1), nullptr);
    EXPECT_STREQ(manager.GetParameterByID("A")->Identifier(), "A");
}

TEST(ParameterManager, GivesEveryParameterTheHostDelegate)
{
    AAX_CParameterManager manager;
    ASSERT_EQ(manager.AddParameter(newParameter("before")), AAX_SUCCESS);
    RecordingDelegate host;
    // The delegate has to reach parameters already in the list as well as later ones; one that was
    // missed would take its change directly and leave a request short.
    manager.SetAutomationDelegate(&host);
    ASSERT_EQ(manager.AddParameter(newParameter("after")), AAX_SUCCESS);
    manager.GetParameter(0)->SetNormalizedValue(0.1);
    manager.GetParameter(1)->SetNormalizedValue(0.2);
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(host.requests[0].first, "before");
    EXPECT_EQ(host.requests[1].first, "after");
}

TEST(CheckedResult, KeepsTheFirstFailure)
{
    AAX_CheckedResult err;
    EXPECT_FALSE(err.Failed());
    err = AAX_SUCCESS;
    // From here neither another failure nor a success replaces the stored code, so a run of calls
    // can be checked once at its end.
    err = AAX_ERROR_INVALID_CHUNK_ID;
    err = AAX_ERROR_NULL_OBJECT;
    err = AAX_SUCCESS;
    EXPECT_EQ(AAX_Result(err), AAX_ERROR_INVALID_CHUNK_ID);
    err.Clear();
    EXPECT_EQ(AAX_Result(err), AAX_SUCCESS);
}

TEST(PlatformTypes, FourCharacterCodesAndStems)
{
    // The first character goes into the highest byte: e, l, c and k are 0x65, 0x6c, 0x63 and 0x6b.
    EXPECT_EQ(AAX_FourCC("elck"), 0x656c636bu);
    EXPECT_EQ(AAX_StemChannelCount(AAX_eStemFormat_Mono), 1);
    EXPECT_EQ(AAX_StemChannelCount(AAX_eStemFormat_Stereo), 2);
    EXPECT_EQ(AAX_StemChannelCount(AAX_eStemFormat_None), 0);
    EXPECT_EQ(AAX_X11WindowFromViewContainerPtr(AAX_ViewContainerPtrFromX11Window(0x3a00007ul)), 0x3a00007ul);
}

} // namespace
