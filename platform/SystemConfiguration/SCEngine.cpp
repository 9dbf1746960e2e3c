// What every back end shares: a model checked against the engine, the
// engine's status after an apply, and the query of what it reports.
#include "SCEngineInternal.h"

namespace netprefs::sc {

namespace {

thread_local int tEngineStatus = kSCStatusOK;
thread_local const char *tEngineName = "networkd";

} // namespace

CheckedLocation checkLocation(const Engine &engine, std::shared_ptr<const LocationModel> model) {
    CheckedLocation checked;
    checked.refused.resize(model->services.size());
    for (size_t i = 0; i < model->services.size(); ++i) {
        const ServiceModel &service = model->services[i];
        std::optional<std::string> refusal = service.refusal ? service.refusal : engine.cannotExpress(service);
        if (!refusal) continue;
        checked.refused[i] = true;
        checked.refusals.push_back(std::move(*refusal));
    }
    checked.model = std::move(model);
    return checked;
}

void setEngineStatus(int status) { tEngineStatus = status; }
int engineStatus() { return tEngineStatus; }
void setEngineName(const char *name) { tEngineName = name; }
const char *engineName() { return tEngineName; }

} // namespace netprefs::sc

using namespace netprefs::sc;

extern "C" Boolean SCDynamicStoreUpdateNetworkState(SCDynamicStoreRef storeRef) {
    const std::string *root = rootOfStore(storeRef, "SCDynamicStoreUpdateNetworkState");
    if (!root) return false;
    const Engine &engine = engineForRoot(*root);
    setEngineName(engine.name()); // whatever it answers: the one asked
    if (int status = engine.readState(*root)) return fail(status);
    succeed();
    return true;
}
