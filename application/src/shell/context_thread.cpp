/*
 * Builds the application context on a pthread with a chosen stack size and waits for it. The
 * assets move into a Job on the caller's stack. The thread passes them to build_app_context and
 * leaves the result, or an exception's text as a failure, in the Job, which the caller reads after
 * the join.
 */
#include "shell/context_thread.hpp"

#include <memory>
#include <optional>
#include <pthread.h>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace lumidrop::shell {

namespace {

// Shared with the thread; the join makes the thread's writes visible to the caller.
struct Job {
    AssetTable assets;
    std::optional<Result<AppContext>> context;
};

// Catches every exception, since none may leave a thread's start routine.
void* build(void* data) noexcept {
    auto* job = static_cast<Job*>(data);
    pthread_setname_np(pthread_self(), "app-context");
    try {
        job->context = build_app_context(std::move(job->assets));
    } catch (const std::exception& error) {
        job->context = fail(error.what());
    } catch (...) {
        job->context = fail("erreur inconnue");
    }
    return nullptr;
}

struct AttrDestroyer {
    void operator()(pthread_attr_t* attributes) const { pthread_attr_destroy(attributes); }
};

std::unexpected<std::string> no_thread(int error) {
    return fail(
        fmt::format("impossible de créer le fil de 8 Mio : {}", platform::os_error_text(error)));
}

} // namespace

Result<AppContext> build_context_on_thread(AssetTable assets) {
    // std::thread cannot choose its stack size.
    pthread_attr_t attributes{};
    if (int error = pthread_attr_init(&attributes); error != 0)
        return no_thread(error);
    // Destroys the attributes on every return from here on.
    const std::unique_ptr<pthread_attr_t, AttrDestroyer> initialised(&attributes);
    if (int error = pthread_attr_setstacksize(&attributes, context_thread_stack); error != 0)
        return no_thread(error);
    Job job{std::move(assets), std::nullopt};
    pthread_t thread{};
    if (int error = pthread_create(&thread, &attributes, build, &job); error != 0)
        return no_thread(error);
    pthread_join(thread, nullptr);
    // An empty context means the thread left no result.
    if (!job.context || !*job.context)
        return fail(fmt::format("la création du contexte de l'application a échoué : {}",
                                job.context ? job.context->error() : "aucun résultat"));
    return std::move(**job.context);
}

} // namespace lumidrop::shell
