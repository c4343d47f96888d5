/*
 * Wraps the event handler so that an exception it throws ends with that event; the other callbacks
 * pass through unchanged.
 */
#include "mirror/guarded_callbacks.h"

#include <exception>
#include <iostream>
#include <utility>

namespace salvadex {

NotifierCallbacks guarded_callbacks(NotifierCallbacks callbacks) {
    callbacks.on_event = [handler = std::move(callbacks.on_event)](const ChangeEvent& event) {
        // The wrapper itself is never empty, so a missing handler has to be caught here.
        if (!handler) return;
        try {
            handler(event);
        } catch (const std::exception& e) {
            std::cerr << e.what() << '\n';
        } catch (...) {
            std::cerr << "Errore sconosciuto nella gestione di una modifica\n";
        }
    };
    return callbacks;
}

}  // namespace salvadex
