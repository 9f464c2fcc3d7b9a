// The module's one creatable class: the driver object.
#include "asio-driver/com/ClassFactory.h"
#include "asio-driver/driver/AsioOurs.h"
#include "asio-driver/driver/DriverConstants.h"

namespace kq::asio::com {

const ClassTemplate g_classTemplates[] = {
    {kModelNameW, &kAsioClassId, &CreateAsioOurs, nullptr},
};
const int32_t g_classTemplateCount = static_cast<int32_t>(sizeof g_classTemplates / sizeof g_classTemplates[0]);

}  // namespace kq::asio::com
