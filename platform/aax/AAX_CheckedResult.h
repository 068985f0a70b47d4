#pragma once

#include "AAX.h"

// Collects the result codes of a sequence of platform calls and keeps the
// first failure:
//
//     AAX_CheckedResult err;
//     err = descriptor->AddName("ZELM");
//     err = descriptor->AddCategory(AAX_ePlugInCategory_Delay);
//     return err;  // the first failing code, or AAX_SUCCESS
//
// It never throws. The objects handed out by the collection remember their
// own first failure too, so a description whose caller dropped a code still
// fails its registration. Check a returned pointer before using it: a null
// descriptor or property map is AAX_ERROR_NULL_OBJECT.
class AAX_CheckedResult
{
public:
    AAX_CheckedResult() = default;
    AAX_CheckedResult(AAX_Result result) noexcept { *this = result; } // NOLINT: implicit by design

    AAX_CheckedResult& operator=(AAX_Result result) noexcept
    {
        if (m_result == AAX_SUCCESS)
            m_result = result;
        return *this;
    }

    operator AAX_Result() const noexcept { return m_result; } // NOLINT: implicit by design
    bool Failed() const noexcept { return m_result != AAX_SUCCESS; }
    void Clear() noexcept { m_result = AAX_SUCCESS; }

private:
    AAX_Result m_result = AAX_SUCCESS;
};
