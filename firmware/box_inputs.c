/* The machine's inputs; see box_inputs.h. */
#include "box_inputs.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>

#include "box_protocol.h"

#define TURN_SENSOR_PIN PB3    /* PINB */
#define WIRE_SWITCH_PIN PC1    /* PINC */
#define EMERGENCY_STOP_PIN PC0 /* PINC */
#define CUTTING_INPUTS (BOX_INPUT_WIRE_SWITCH | BOX_INPUT_EMERGENCY_STOP)
#define INPUT_COUNT 3

/* Reports not yet sent; one more edge than the last slot can hold turns that slot into
 * BOX_EDGE_LOST, and later ones are dropped until the host has been told. */
#define REPORT_SLOTS 8

/* Timer2 (clk/1024, 64 us a count, the main loop's 10 ms wake-up, top WAKE_TOP) also wakes the
 * main loop this many counts after a change, by its second compare, while a level settles: a
 * little over the debounce time. */
#define WAKE_TOP 155u
#define SETTLE_WAKE_COUNTS 4u

struct report {
    uint8_t edge;
    uint8_t number;
    uint16_t steps; /* played when the edge came, modulo 4096 */
    uint16_t tcnt;  /* Timer1's count at the edge: the report leaves within a few ms */
};

/* Set by the main loop with interrupts off, read by the interrupt. */
static volatile uint8_t fitted;
static volatile uint8_t active_high;
/* Shared with the interrupt. Bits are BOX_INPUT_*. */
static volatile uint8_t seen;      /* active as last read */
static volatile uint8_t accepted;  /* the filtered state */
static volatile uint8_t unsettled; /* changed since it last stood long enough */
static uint16_t changed_at[INPUT_COUNT];
static uint16_t edge_steps[INPUT_COUNT]; /* at the first change since the level stood still */
static uint16_t edge_tcnt[INPUT_COUNT];
static struct report reports[REPORT_SLOTS];
static volatile uint8_t report_head;
static volatile uint8_t report_count;
static uint8_t report_number;
static uint8_t wake_armed; /* main loop only */
volatile uint8_t inputs_busy;

void inputs_init(void) {
    DDRB &= (uint8_t)~_BV(TURN_SENSOR_PIN);
    DDRC &= (uint8_t)~(_BV(WIRE_SWITCH_PIN) | _BV(EMERGENCY_STOP_PIN));
    PORTB |= _BV(TURN_SENSOR_PIN);
    PORTC |= _BV(WIRE_SWITCH_PIN) | _BV(EMERGENCY_STOP_PIN);
}

/* The fitted inputs that are active now, by their lines' levels and wiring. */
static uint8_t read_active(void) {
    uint8_t high = 0;
    if (PINB & _BV(TURN_SENSOR_PIN)) {
        high |= BOX_INPUT_TURN_SENSOR;
    }
    const uint8_t c = PINC;
    if (c & _BV(WIRE_SWITCH_PIN)) {
        high |= BOX_INPUT_WIRE_SWITCH;
    }
    if (c & _BV(EMERGENCY_STOP_PIN)) {
        high |= BOX_INPUT_EMERGENCY_STOP;
    }
    return (uint8_t)((uint8_t)~(high ^ active_high) & fitted);
}

/* Interrupts off. */
static void push_report(uint8_t edge, uint16_t steps, uint16_t tcnt) {
    if (report_count == REPORT_SLOTS) {
        return; /* the last slot tells the loss already */
    }
    if (report_count == REPORT_SLOTS - 1) {
        edge = BOX_EDGE_LOST;
    }
    struct report* slot = &reports[(uint8_t)(report_head + report_count) % REPORT_SLOTS];
    slot->edge = edge;
    slot->number = report_number;
    slot->steps = steps;
    slot->tcnt = tcnt;
    report_number = (uint8_t)((report_number + 1) & 0x3F);
    ++report_count;
    inputs_busy = 1;
}

static uint8_t edge_of(uint8_t input, uint8_t active) {
    switch (input) {
        case BOX_INPUT_TURN_SENSOR:
            return active ? BOX_EDGE_TURN_PULSE : 0;
        case BOX_INPUT_WIRE_SWITCH:
            return active ? BOX_EDGE_WIRE_BREAK : BOX_EDGE_WIRE_RESTORED;
        default:
            return active ? BOX_EDGE_STOP_OPENED : BOX_EDGE_STOP_CLOSED;
    }
}

/* The level an unsettled input has had since its last change stood long enough: it is the
 * input's state now, and its edge is reported if it made one. Interrupts off. */
static void settle(uint8_t i, uint8_t level) {
    const uint8_t bit = (uint8_t)(1u << i);
    unsettled &= (uint8_t)~bit;
    if (!((level ^ accepted) & bit)) {
        return; /* it went back: a glitch, or bounce that ended where it began */
    }
    accepted ^= bit;
    const uint8_t edge = edge_of(bit, (uint8_t)(level & bit));
    if (edge) {
        push_report(edge, edge_steps[i], edge_tcnt[i]);
    }
}

/* The cut first, then the rest: a wire switch or emergency stop newly active has the lines off
 * before anything else is looked at. Interrupts off. */
static void look_at_levels(void) {
    const uint16_t tcnt = TCNT1;
    const uint8_t now = read_active();
    const uint8_t cut = (uint8_t)(now & (uint8_t)~accepted & CUTTING_INPUTS);
    if (cut) {
        box_cut_lines((cut & BOX_INPUT_EMERGENCY_STOP) ? BOX_OFF_EMERGENCY_STOP
                                                       : BOX_OFF_WIRE_BREAK);
    }
    const uint8_t before = seen;
    const uint8_t changed = (uint8_t)(now ^ before);
    seen = now;
    if (!changed && !cut) {
        return;
    }
    const uint16_t steps = box_steps_played_now();
    for (uint8_t i = 0; i < INPUT_COUNT; ++i) {
        const uint8_t bit = (uint8_t)(1u << i);
        if (cut & bit) {
            /* Taken at once; only the way back is filtered, from here. */
            accepted |= bit;
            unsettled &= (uint8_t)~bit;
            push_report(edge_of(bit, 1), steps, tcnt);
            continue;
        }
        if (!(changed & bit)) {
            continue;
        }
        if ((unsettled & bit) && (uint16_t)(tcnt - changed_at[i]) >= BOX_DEBOUNCE_TICKS) {
            /* The level before this change stood long enough, though the main loop has not
             * looked since: it counts, and this change starts afresh. */
            settle(i, before);
        }
        changed_at[i] = tcnt;
        if (!(unsettled & bit)) {
            unsettled |= bit;
            inputs_busy = 1;
            edge_steps[i] = steps;
            edge_tcnt[i] = tcnt;
        }
    }
}

/* Both pin-change groups: the turn sensor's (port B) and the switches' (port C). */
ISR(PCINT1_vect) {
    look_at_levels();
}
ISR(PCINT0_vect, ISR_ALIASOF(PCINT1_vect));

EMPTY_INTERRUPT(TIMER2_COMPB_vect);

void inputs_configure(uint8_t new_fitted, uint8_t new_high) {
    new_fitted &= BOX_INPUT_ALL;
    new_high &= new_fitted;
    cli();
    if (accepted & BOX_INPUT_EMERGENCY_STOP) {
        new_fitted |= BOX_INPUT_EMERGENCY_STOP;
        new_high = (uint8_t)((new_high & (uint8_t)~BOX_INPUT_EMERGENCY_STOP) |
                             (active_high & BOX_INPUT_EMERGENCY_STOP));
    }
    const uint8_t changed = (uint8_t)((new_fitted ^ fitted) | (new_high ^ active_high));
    fitted = new_fitted;
    active_high = new_high;
    PCMSK0 = (new_fitted & BOX_INPUT_TURN_SENSOR) ? _BV(PCINT3) : 0;
    PCMSK1 = (uint8_t)(((new_fitted & BOX_INPUT_WIRE_SWITCH) ? _BV(PCINT9) : 0) |
                       ((new_fitted & BOX_INPUT_EMERGENCY_STOP) ? _BV(PCINT8) : 0));
    PCICR = (uint8_t)((PCMSK0 ? _BV(PCIE0) : 0) | (PCMSK1 ? _BV(PCIE1) : 0));
    /* An input whose wiring changed starts from where it stands, with no edge. */
    const uint8_t now = read_active();
    const uint8_t keep = (uint8_t)~changed;
    seen = (uint8_t)(((seen & keep) | (now & changed)) & new_fitted);
    unsettled = (uint8_t)(unsettled & keep & new_fitted);
    accepted = (uint8_t)(((accepted & keep) | (now & changed & (uint8_t)~CUTTING_INPUTS)) &
                         new_fitted);
    /* An emergency stop or wire switch active already is looked at as an edge: the stop holds
     * the lines from now, and the host learns of both as of any edge. Whatever changed on the
     * others meanwhile is seen too. */
    look_at_levels();
    sei();
}

uint8_t inputs_fitted(void) {
    return fitted;
}

uint8_t inputs_active_high(void) {
    return active_high;
}

uint8_t inputs_active(void) {
    return accepted;
}

uint8_t inputs_stop_held(void) {
    return accepted & BOX_INPUT_EMERGENCY_STOP;
}

uint8_t inputs_next_report_number(void) {
    return report_number;
}

/* Arms Timer2's second compare a little over the debounce time from now, or disarms it. */
static void wake_for_settling(uint8_t wanted) {
    if (wanted) {
        uint8_t at = (uint8_t)(TCNT2 + SETTLE_WAKE_COUNTS);
        if (at > WAKE_TOP) {
            at = (uint8_t)(at - (WAKE_TOP + 1u));
        }
        OCR2B = at;
        TIFR2 = _BV(OCF2B);
        TIMSK2 |= _BV(OCIE2B);
    } else {
        TIMSK2 &= (uint8_t)~_BV(OCIE2B);
    }
    wake_armed = wanted;
}

void inputs_poll(void) {
    cli();
    const uint16_t now = TCNT1;
    for (uint8_t i = 0; i < INPUT_COUNT; ++i) {
        const uint8_t bit = (uint8_t)(1u << i);
        if ((unsettled & bit) && (uint16_t)(now - changed_at[i]) >= BOX_DEBOUNCE_TICKS) {
            settle(i, seen);
        }
    }
    const uint8_t still = unsettled;
    sei();
    wake_for_settling(still != 0);
    cli();
    inputs_busy = (uint8_t)(report_count != 0 || unsettled != 0 || wake_armed);
    sei();
}

uint8_t inputs_report(uint8_t* values) {
    cli();
    if (report_count == 0) {
        sei();
        return 0;
    }
    const struct report slot = reports[report_head];
    const uint16_t age = (uint16_t)(TCNT1 - slot.tcnt);
    sei();
    box_pack_input_report(slot.edge, slot.number, slot.steps, age, values);
    return 1;
}

void inputs_report_sent(void) {
    cli();
    if (report_count > 0) {
        report_head = (uint8_t)((report_head + 1) % REPORT_SLOTS);
        --report_count;
    }
    sei();
}

uint8_t inputs_want_look(void) {
    return report_count != 0 || (unsettled && !wake_armed);
}
