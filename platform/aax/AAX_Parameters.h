#pragma once

#include "AAX.h"
#include "AAX_CString.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

// Host parameters: tapers (normalized 0..1 <-> real value), display
// delegates (real value <-> text), the parameter itself and the manager that
// owns an effect's parameters.

// ---------------------------------------------------------------- tapers

template <typename T> class AAX_ITaperDelegate
{
public:
    virtual ~AAX_ITaperDelegate() = default;
    virtual AAX_ITaperDelegate* Clone() const = 0;
    virtual T GetMinimumValue() const = 0;
    virtual T GetMaximumValue() const = 0;
    virtual T ConstrainRealValue(T value) const = 0;
    virtual T NormalizedToReal(double normalized) const = 0;
    virtual double RealToNormalized(T real) const = 0;
};

// Linear from minimum to maximum. RealPrecision 0 keeps real values as they
// are; n > 0 rounds them to multiples of 1/n.
template <typename T, int32_t RealPrecision = 1000>
class AAX_CLinearTaperDelegate : public AAX_ITaperDelegate<T>
{
    static_assert(RealPrecision >= 0, "precision is a count of steps per unit");

public:
    explicit AAX_CLinearTaperDelegate(T minimum = T(0), T maximum = T(1))
        : m_minimum(minimum < maximum ? minimum : maximum), m_maximum(minimum < maximum ? maximum : minimum)
    {
    }

    AAX_CLinearTaperDelegate* Clone() const override { return new AAX_CLinearTaperDelegate(*this); }
    T GetMinimumValue() const override { return m_minimum; }
    T GetMaximumValue() const override { return m_maximum; }

    T ConstrainRealValue(T value) const override
    {
        if (!(value >= m_minimum)) // also catches NaN
            value = m_minimum;
        if (value > m_maximum)
            value = m_maximum;
        return Round(value);
    }

    T NormalizedToReal(double normalized) const override
    {
        const double n = ClampNormalized(normalized);
        return ConstrainRealValue(T(double(m_minimum) + n * (double(m_maximum) - double(m_minimum))));
    }

    double RealToNormalized(T real) const override
    {
        const double range = double(m_maximum) - double(m_minimum);
        if (range <= 0.0)
            return 0.0;
        return ClampNormalized((double(ConstrainRealValue(real)) - double(m_minimum)) / range);
    }

private:
    static double ClampNormalized(double n) { return n >= 0.0 ? (n <= 1.0 ? n : 1.0) : 0.0; }

    static T Round(T value)
    {
        if constexpr (RealPrecision == 0 || !std::is_floating_point_v<T>)
            return value;
        else
            return T(std::round(double(value) * RealPrecision) / RealPrecision);
    }

    T m_minimum;
    T m_maximum;
};

// ---------------------------------------------------------------- display

template <typename T> class AAX_IDisplayDelegate
{
public:
    virtual ~AAX_IDisplayDelegate() = default;
    virtual AAX_IDisplayDelegate* Clone() const = 0;
    virtual bool ValueToString(T value, AAX_CString* text) const = 0;
    virtual bool StringToValue(const AAX_CString& text, T* value) const = 0;
};

// The number with Precision decimals, then SpaceAfter spaces.
template <typename T, uint32_t Precision = 2, uint32_t SpaceAfter = 0>
class AAX_CNumberDisplayDelegate : public AAX_IDisplayDelegate<T>
{
    static_assert(Precision <= 16 && SpaceAfter <= 16, "keep the text short");

public:
    AAX_CNumberDisplayDelegate* Clone() const override { return new AAX_CNumberDisplayDelegate(*this); }

    bool ValueToString(T value, AAX_CString* text) const override
    {
        if (!text)
            return false;
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f%*s", int(Precision), double(value), int(SpaceAfter), "");
        text->Set(buffer);
        return true;
    }

    bool StringToValue(const AAX_CString& text, T* value) const override
    {
        if (!value)
            return false;
        const char* begin = text.Get();
        char* end = nullptr;
        const double parsed = std::strtod(begin, &end);
        if (end == begin || !std::isfinite(parsed))
            return false;
        *value = T(parsed);
        return true;
    }
};

// Another delegate's text followed by a unit ("" for none).
template <typename T> class AAX_CUnitDisplayDelegateDecorator : public AAX_IDisplayDelegate<T>
{
public:
    AAX_CUnitDisplayDelegateDecorator(const AAX_IDisplayDelegate<T>& inner, const AAX_CString& unit)
        : m_inner(inner.Clone()), m_unit(unit)
    {
    }
    AAX_CUnitDisplayDelegateDecorator(const AAX_CUnitDisplayDelegateDecorator& other)
        : m_inner(other.m_inner->Clone()), m_unit(other.m_unit)
    {
    }
    AAX_CUnitDisplayDelegateDecorator& operator=(const AAX_CUnitDisplayDelegateDecorator&) = delete;

    AAX_CUnitDisplayDelegateDecorator* Clone() const override
    {
        return new AAX_CUnitDisplayDelegateDecorator(*this);
    }

    bool ValueToString(T value, AAX_CString* text) const override
    {
        if (!text || !m_inner->ValueToString(value, text))
            return false;
        text->Append(m_unit);
        return true;
    }

    bool StringToValue(const AAX_CString& text, T* value) const override
    {
        const std::string& s = text.StdString();
        const std::string& unit = m_unit.StdString();
        if (!unit.empty() && s.size() >= unit.size() &&
            s.compare(s.size() - unit.size(), unit.size(), unit) == 0)
            return m_inner->StringToValue(AAX_CString(s.substr(0, s.size() - unit.size())), value);
        return m_inner->StringToValue(text, value);
    }

private:
    std::unique_ptr<AAX_IDisplayDelegate<T>> m_inner;
    AAX_CString m_unit;
};

// ---------------------------------------------------------------- values

// One changed parameter as the render call receives it.
class AAX_IParameterValue
{
public:
    virtual ~AAX_IParameterValue() = default;
    virtual AAX_CParamID Identifier() const = 0;
    virtual bool GetValueAsFloat(float* value) const = 0;
    virtual bool GetValueAsDouble(double* value) const = 0;
};

// (identifier, value) of one changed parameter.
using TParamValPair = std::pair<AAX_CParamID, const AAX_IParameterValue*>;

// The host side of a parameter: where a plug-in's own change goes so that
// the host records it and sends it back.
class AAX_IAutomationDelegate
{
public:
    virtual ~AAX_IAutomationDelegate() = default;
    // GUI thread.
    virtual AAX_Result PostSetValueRequest(AAX_CParamID identifier, double normalizedValue) = 0;
};

// ---------------------------------------------------------------- parameters

class AAX_IParameter
{
public:
    virtual ~AAX_IParameter() = default;

    virtual AAX_CParamID Identifier() const = 0;
    virtual const AAX_CString& Name() const = 0;
    virtual bool Automatable() const = 0;
    virtual void SetNumberOfSteps(uint32_t steps) = 0;
    virtual uint32_t GetNumberOfSteps() const = 0;
    virtual void SetType(AAX_EParameterType type) = 0;
    virtual AAX_EParameterType GetType() const = 0;

    // Any thread. The current value, normalized, and its default.
    virtual double GetNormalizedValue() const = 0;
    virtual double GetNormalizedDefaultValue() const = 0;
    // The plug-in's own change (GUI thread): sent to the host, which records
    // it and sends it back; without a host it is taken at once.
    virtual AAX_Result SetNormalizedValue(double normalized) = 0;
    // The host's change (any host thread): clamped to 0..1 and stored.
    virtual AAX_Result UpdateNormalizedValue(double normalized) = 0;

    // The current real value (through the taper).
    virtual bool GetValueAsFloat(float* value) const = 0;
    virtual bool GetValueAsDouble(double* value) const = 0;
    // Text of a normalized value (through taper and display delegate).
    virtual bool GetNormalizedValueString(double normalized, AAX_CString* text) const = 0;

    // Set by the platform when the parameter joins a manager.
    virtual void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) = 0;
};

namespace aax_detail {
inline bool validNormalized(double n)
{
    return std::isfinite(n);
}
inline double clampNormalized(double n)
{
    return n < 0.0 ? 0.0 : (n > 1.0 ? 1.0 : n);
}
} // namespace aax_detail

template <typename T> class AAX_CParameter : public AAX_IParameter
{
public:
    AAX_CParameter(AAX_CParamID identifier, const AAX_CString& name, T defaultValue,
                   const AAX_ITaperDelegate<T>& taper, const AAX_IDisplayDelegate<T>& display,
                   bool automatable = false)
        : m_identifier(identifier ? identifier : ""), m_name(name), m_taper(taper.Clone()),
          m_display(display.Clone()), m_automatable(automatable),
          m_defaultNormalized(m_taper->RealToNormalized(defaultValue)), m_normalized(m_defaultNormalized)
    {
    }
    AAX_CParameter(const AAX_CParameter&) = delete;
    AAX_CParameter& operator=(const AAX_CParameter&) = delete;

    AAX_CParamID Identifier() const override { return m_identifier.c_str(); }
    const AAX_CString& Name() const override { return m_name; }
    bool Automatable() const override { return m_automatable; }
    void SetNumberOfSteps(uint32_t steps) override { m_steps = steps; }
    uint32_t GetNumberOfSteps() const override { return m_steps; }
    void SetType(AAX_EParameterType type) override { m_type = type; }
    AAX_EParameterType GetType() const override { return m_type; }

    double GetNormalizedValue() const override { return m_normalized.load(std::memory_order_relaxed); }
    double GetNormalizedDefaultValue() const override { return m_defaultNormalized; }

    AAX_Result SetNormalizedValue(double normalized) override
    {
        if (!aax_detail::validNormalized(normalized))
            return AAX_ERROR_INVALID_ARGUMENT;
        normalized = aax_detail::clampNormalized(normalized);
        if (m_delegate)
            return m_delegate->PostSetValueRequest(Identifier(), normalized);
        return UpdateNormalizedValue(normalized);
    }

    AAX_Result UpdateNormalizedValue(double normalized) override
    {
        if (!aax_detail::validNormalized(normalized))
            return AAX_ERROR_INVALID_ARGUMENT;
        m_normalized.store(aax_detail::clampNormalized(normalized), std::memory_order_relaxed);
        return AAX_SUCCESS;
    }

    T GetValue() const { return m_taper->NormalizedToReal(GetNormalizedValue()); }

    bool GetValueAsFloat(float* value) const override
    {
        if (!value)
            return false;
        *value = static_cast<float>(GetValue());
        return true;
    }

    bool GetValueAsDouble(double* value) const override
    {
        if (!value)
            return false;
        *value = static_cast<double>(GetValue());
        return true;
    }

    bool GetNormalizedValueString(double normalized, AAX_CString* text) const override
    {
        if (!text || !aax_detail::validNormalized(normalized))
            return false;
        return m_display->ValueToString(m_taper->NormalizedToReal(normalized), text);
    }

    void SetAutomationDelegate(AAX_IAutomationDelegate* delegate) override { m_delegate = delegate; }

private:
    std::string m_identifier;
    AAX_CString m_name;
    std::unique_ptr<AAX_ITaperDelegate<T>> m_taper;
    std::unique_ptr<AAX_IDisplayDelegate<T>> m_display;
    bool m_automatable;
    double m_defaultNormalized;
    std::atomic<double> m_normalized;
    uint32_t m_steps = 128;
    AAX_EParameterType m_type = AAX_eParameterType_Continuous;
    AAX_IAutomationDelegate* m_delegate = nullptr;
};

// Owns an effect's parameters, in the order they were added.
//
// Threads: parameters are added on the host's main thread while the effect
// initializes; the platform then seals the manager, so the list never changes
// while the render thread reads it.
class AAX_CParameterManager
{
public:
    AAX_CParameterManager() = default;
    AAX_CParameterManager(const AAX_CParameterManager&) = delete;
    AAX_CParameterManager& operator=(const AAX_CParameterManager&) = delete;

    // Takes ownership in every case (a refused parameter is deleted).
    // Refused: null, an empty or duplicate identifier, or a sealed manager.
    AAX_Result AddParameter(AAX_IParameter* parameter);

    int32_t NumParameters() const { return static_cast<int32_t>(m_parameters.size()); }
    AAX_IParameter* GetParameter(int32_t index) const;
    AAX_IParameter* GetParameterByID(AAX_CParamID identifier) const;
    // -1 when there is no such parameter.
    int32_t GetParameterIndex(AAX_CParamID identifier) const;

    // Platform side: the host delegate of every parameter, and the seal.
    void SetAutomationDelegate(AAX_IAutomationDelegate* delegate);
    void Seal() { m_sealed = true; }
    bool IsSealed() const { return m_sealed; }

private:
    std::vector<std::unique_ptr<AAX_IParameter>> m_parameters;
    AAX_IAutomationDelegate* m_delegate = nullptr;
    bool m_sealed = false;
};
