/*
 * Sends a page callback its messages by wrapping each one in a script and handing it to the
 * delivery. Copies of a channel share one State, which holds the message counter and sends the end
 * message from its destructor. Small messages travel inside the script itself; larger ones are
 * stored with the delivery, and the script only tells the page to fetch them. Before anything is
 * sent, the page is checked against the generation recorded at construction.
 */
#include "bridge/channel.h"

#include <charconv>

#include "bridge/delivery_script.h"

namespace lv::bridge {

struct Channel::State {
    std::weak_ptr<PageDelivery> delivery;
    std::string label;
    uint32_t callback_id = 0;
    uint64_t generation = 0;
    // Atomic because copies on different threads may send at once: each message gets its own
    // number, even if the scripts are then posted in another order.
    std::atomic<uint64_t> next_index{0};

    // The delivery, while the page this channel was made for is there.
    std::shared_ptr<PageDelivery> page() const {
        auto d = delivery.lock();
        return d && d->page_generation(label) == generation ? d : nullptr;
    }

    // Runs when the last copy of the channel goes. After messages 0, 1 and 2 the end index is 3,
    // so the page can tell whether some are still on their way.
    ~State() {
        if (auto d = page()) {
            d->evaluate(label, run_callback_script(callback_id,
                                                   "{ end: true, index: " +
                                                       std::to_string(next_index.load()) + " }"));
        }
    }
};

Channel::Channel(std::weak_ptr<PageDelivery> delivery, std::string label, uint32_t callback_id)
    : m_state(std::make_shared<State>()) {
    m_state->delivery = std::move(delivery);
    m_state->label = std::move(label);
    m_state->callback_id = callback_id;
    if (auto d = m_state->delivery.lock())
        m_state->generation = d->page_generation(m_state->label);
}

Result<uint32_t> Channel::parse_id(std::string_view value) {
    const std::string_view prefix = kChannelPrefix;
    auto invalid = [&] {
        return fail("invalid channel value `" + std::string(value) +
                    "`, expected a string in the `" + std::string(prefix) + "ID` format");
    };
    if (value.substr(0, prefix.size()) != prefix)
        return invalid();
    const auto digits = value.substr(prefix.size());
    uint32_t id = 0;
    // Parsing must use up all the digits: "__CHANNEL__:7" gives 7, while an empty id, "7x", "-1"
    // and 4294967296 are rejected.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return invalid();
    }
    return id;
}

uint32_t Channel::id() const {
    return m_state->callback_id;
}

void Channel::send(const Json& message) const {
    send(Body(message));
}

void Channel::send(Body message) const {
    auto delivery = m_state->page();
    if (!delivery)
        return;
    // Taken after the page check, so a message dropped there uses no number, and before the route
    // is chosen, so all three routes share one sequence.
    const uint64_t index = m_state->next_index++;
    const std::string index_text = std::to_string(index);
    if (message.kind == Body::Kind::JsonText && message.data.size() < kMaxInlineJson) {
        delivery->evaluate(
            m_state->label,
            run_callback_script(m_state->callback_id,
                                "{ message: " + message.data + ", index: " + index_text + " }"));
        return;
    }
    if (message.kind == Body::Kind::Raw && message.data.size() < kMaxInlineRaw) {
        delivery->evaluate(
            m_state->label,
            run_callback_script(m_state->callback_id, "{ message: new Uint8Array(" +
                                                          byte_array(message.data) +
                                                          ").buffer, index: " + index_text + " }"));
        return;
    }
    // Stored before the script is posted, since the page may ask for the data as soon as the
    // script runs.
    const uint32_t data_id = delivery->store_channel_data(m_state->label, std::move(message));
    delivery->evaluate(m_state->label,
                       fetch_channel_data_script(data_id, m_state->callback_id, index));
}

}  // namespace lv::bridge
