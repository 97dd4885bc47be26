/* STEP/DIR pulses from the coil byte stream; see step_dir_output.h.
 *
 * Two halves. The main loop, at each step played, reads the phase change of each motor nibble,
 * turns it into signed pulses by the axis's ratio and hands them to the pulse generator with the
 * time they may take. The generator runs in Timer0's compare interrupt. Timer0 shares its
 * prescaler with Timer1, so at clk/64 both count the same 4 us ticks on the same clock edges, and
 * the pulses are timed on Timer1's count (read only: nothing of this file writes a Timer1
 * register, which the steps' compare owns). Each axis has the pulses it still owes, the due time
 * of the next one and an even spread (whole ticks between pulses plus a remainder carried like a
 * line drawn on a grid). Both axes' pulses due at one moment share one STEP high time.
 */
#include "step_dir_output.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <stdint.h>

#include "box_protocol.h"

/* Every driver named in the README takes a STEP high and low of 2 us and a DIR set 1 us before
 * the STEP edge (the slowest is the DRV8825, 1.9 us and 650 ns). A little more than that, in CPU
 * cycles at 16 MHz; the instructions around the delays only add to them. */
#define STEP_HIGH_CYCLES 40 /* 2.5 us */
#define DIR_SETUP_CYCLES 24 /* 1.5 us */
/* The next pulse interrupt is never armed nearer than this: a compare value the counter has
 * already passed would fire only after a whole wrap, and the STEP low time needs it anyway. */
#define MIN_AHEAD_TICKS 2
/* Timer0 is eight bits: a pulse further ahead is reached through interrupts this far apart. */
#define TIMER0_REACH_TICKS 250
/* Pulses never closer than this (8 us), whatever a late start asks. */
#define MIN_PULSE_SPACING_TICKS 2
/* Only compare values within half the counter's range are armed, and the pulses are timed by
 * the counter alone (its 16 bits, differences within half its range): the 32-bit time with its
 * overflow count can read a whole wrap out just as the counter wraps. A wait so long that its
 * pulses would lie further apart than this (a single pulse over a start ramp's first waits) has
 * them come this far apart instead. */
#define ARM_RANGE_TICKS 0x7FFF
#define MAX_PULSE_SPACING_TICKS 0x4000

#define PHASE_OFF 0xFE
#define PHASE_NONE 0xFF /* no phase pattern: no motor can follow it */
#define PHASE_UNKNOWN 0xFF

/* Which of the four phases a motor nibble holds, in either motor mode: Wave energises one coil
 * (1, 2, 4, 8 for phases 1 to 4), Hi-Torque two neighbours (3, 6, 12, 9). The program steps by
 * phase number in both modes, and a mode change between two steps is one step, so only the phase
 * number counts here. */
static const uint8_t phase_of_nibble[16] = {
    PHASE_OFF, 0, 1, 0, 2, PHASE_NONE, 1, PHASE_NONE, 3, 3, PHASE_NONE, PHASE_NONE, 2,
    PHASE_NONE, PHASE_NONE, PHASE_NONE};

/* The program's side of an axis, kept by the main loop. */
struct axis_steps {
    uint8_t nibble;       /* the phase pattern last played */
    uint8_t phase;        /* 0..3, or PHASE_UNKNOWN before the first */
    uint16_t whole;       /* pulses a step, whole part */
    uint32_t remainder;   /* and the numerator left over */
    uint32_t denominator; /* 0: no ratio yet */
    uint32_t carried;     /* the accumulated remainder, always below the denominator */
};

/* The pulse side, shared with the interrupt. */
struct axis_pulses {
    int16_t owed;          /* pulses still to send, forward positive */
    uint8_t forward;       /* DIR shows forward */
    uint16_t next_due;     /* the counter's ticks */
    uint16_t spacing;      /* whole ticks between pulses, at most MAX_PULSE_SPACING_TICKS */
    uint16_t spread_rest;  /* ticks left over, shared out over spread_count pulses */
    uint16_t spread_count; /* pulses the spread was made for */
    uint16_t spread_carry;
};

static struct axis_steps steps[2];
static volatile struct axis_pulses pulses[2];
static uint8_t reversed_axes;
static volatile uint8_t drivers_enabled;
static volatile uint8_t disable_when_done;

static const uint8_t step_bit[2] = {_BV(STEP_DIR_WINDER_STEP), _BV(STEP_DIR_CARRIAGE_STEP)};
static const uint8_t dir_bit[2] = {_BV(STEP_DIR_WINDER_DIR), _BV(STEP_DIR_CARRIAGE_DIR)};

uint8_t step_dir_ratio_usable(uint8_t axis, uint32_t numerator, uint32_t denominator) {
    return axis <= 1 && numerator != 0 && denominator != 0 &&
           numerator / denominator <= BOX_AXIS_PULSES_A_STEP_MAX;
}

uint8_t step_dir_ratio_is(uint8_t axis, uint32_t numerator, uint32_t denominator) {
    const struct axis_steps* a = &steps[axis];
    return a->denominator == denominator &&
           (uint32_t)a->whole * denominator + a->remainder == numerator;
}

static void forget_prepared(void);

void step_dir_set_ratio(uint8_t axis, uint32_t numerator, uint32_t denominator) {
    forget_prepared();
    struct axis_steps* a = &steps[axis];
    a->whole = (uint16_t)(numerator / denominator);
    a->remainder = numerator % denominator;
    a->denominator = denominator;
    a->carried = 0;
    a->phase = PHASE_UNKNOWN;
    a->nibble = 0;
    pulses[axis].owed = 0;
}

uint8_t step_dir_drivers_on(void) {
    return drivers_enabled;
}

uint8_t step_dir_ready(void) {
    return steps[0].denominator != 0 && steps[1].denominator != 0;
}

void step_dir_set_reversed(uint8_t axis_bits) {
    reversed_axes = (uint8_t)(axis_bits & 0x03);
}

static void mirror_ports(void) {
    armed_portd = PORTD;
    armed_portb = PORTB;
}

void step_dir_take_lines(void) {
    PORTB |= STEP_DIR_B_MASK; /* ENABLE high before it drives: the drivers stay off */
    uint8_t d = (uint8_t)(PORTD & (uint8_t)~STEP_DIR_D_MASK);
    for (uint8_t i = 0; i < 2; ++i) {
        pulses[i].forward = 1;
        if (!(reversed_axes & (1u << i))) {
            d |= dir_bit[i];
        }
    }
    PORTD = d;
    DDRB |= STEP_DIR_B_MASK;
    DDRD |= STEP_DIR_D_MASK;
    /* Timer0 on the prescaler it shares with Timer1 (clk/64): the same ticks. */
    TIMSK0 = 0;
    TCCR0A = 0;
    TCCR0B = _BV(CS01) | _BV(CS00);
    drivers_enabled = 0;
    disable_when_done = 0;
    mirror_ports();
}

void step_dir_forget(void) {
    forget_prepared();
    for (uint8_t i = 0; i < 2; ++i) {
        steps[i].phase = PHASE_UNKNOWN;
        steps[i].nibble = 0;
        steps[i].carried = 0;
        pulses[i].owed = 0;
    }
}

/* The full steps a change of this axis's nibble means: +1, -1, 0, or 2 for one no motor can
 * follow (two phases on, a phase skipped). */
static int8_t phase_steps(const struct axis_steps* a, uint8_t nibble) {
    if (nibble == a->nibble) {
        return 0;
    }
    const uint8_t phase = phase_of_nibble[nibble];
    if (phase == PHASE_OFF) {
        return 0; /* the motor stops where it is */
    }
    if (phase == PHASE_NONE) {
        return 2;
    }
    if (a->phase == PHASE_UNKNOWN) {
        /* The program starts a motor that has no phase yet forward into phase 1 or backward
         * into phase 4, and counts that as its first step. */
        return phase == 0 ? 1 : phase == 3 ? -1 : 0;
    }
    switch ((uint8_t)((phase - a->phase) & 3)) {
        case 1:
            return 1;
        case 3:
            return -1;
        case 2:
            /* From coils off, two phases away is where the program starts a turn afresh after a
             * pause: a four-coil rotor would jump, a driver simply holds its place. With coils
             * on, a skip. */
            return a->nibble == 0 ? 0 : 2;
        default:
            return 0; /* the same phase in the other motor mode */
    }
}

uint8_t step_dir_follows(uint8_t coils, uint8_t* axis) {
    for (uint8_t i = 0; i < 2; ++i) {
        const uint8_t nibble = (uint8_t)(i == 0 ? coils & 0x0F : coils >> 4);
        if (phase_steps(&steps[i], nibble) == 2) {
            *axis = i;
            return 0;
        }
    }
    return 1;
}

/* The pulses of one step of this axis, by the error accumulator: forward the remainder is added
 * and a whole denominator carried out as one more pulse; backward exactly undone, so any run of
 * steps there and back comes out at the same pulse count. */
static int16_t pulses_for(struct axis_steps* a, int8_t direction) {
    uint16_t count = a->whole;
    if (direction > 0) {
        a->carried += a->remainder;
        if (a->carried >= a->denominator) {
            a->carried -= a->denominator;
            ++count;
        }
        return (int16_t)count;
    }
    if (a->carried < a->remainder) {
        a->carried += a->denominator;
        ++count;
    }
    a->carried -= a->remainder;
    return (int16_t)-(int16_t)count;
}

/* Arms Timer0's compare for the soonest pulse owed, or switches it off when none is. Interrupts
 * off. */
static void arm_pulse_compare(void) {
    int16_t ahead = ARM_RANGE_TICKS;
    uint8_t any = 0;
    /* Both counters at one tick: read again if Timer0 moved on between the two readings. */
    uint8_t count;
    uint16_t now;
    do {
        count = TCNT0;
        now = TCNT1;
    } while (TCNT0 != count);
    if (drivers_enabled) {
        for (uint8_t i = 0; i < 2; ++i) {
            if (pulses[i].owed != 0) {
                const int16_t until = (int16_t)(pulses[i].next_due - now);
                if (until < ahead) {
                    ahead = until;
                }
                any = 1;
            }
        }
    }
    if (!any) {
        TIMSK0 &= (uint8_t)~_BV(OCIE0A);
        return;
    }
    if (ahead > TIMER0_REACH_TICKS) {
        ahead = TIMER0_REACH_TICKS;
    }
    /* Never nearer than the minimum: a value the count has just passed would match only after a
     * whole turn of its eight bits. */
    OCR0A = (uint8_t)(count + (uint8_t)(ahead < MIN_AHEAD_TICKS ? MIN_AHEAD_TICKS : ahead));
    TIFR0 = _BV(OCF0A);
    TIMSK0 |= _BV(OCIE0A);
}

/* How `owed` pulses fall evenly over span ticks: whole ticks apart, and a remainder shared out. */
struct spread_plan {
    uint16_t spacing;
    uint16_t rest;
    uint16_t count;
};

static void plan_spread(struct spread_plan* plan, int16_t owed, uint32_t span) {
    plan->count = (uint16_t)(owed < 0 ? -owed : owed);
    plan->spacing = MIN_PULSE_SPACING_TICKS;
    plan->rest = 0;
    if (plan->count == 0) {
        plan->count = 1;
        return;
    }
    const uint32_t spacing = span / plan->count;
    if (spacing > MAX_PULSE_SPACING_TICKS) {
        plan->spacing = MAX_PULSE_SPACING_TICKS;
    } else if (spacing >= MIN_PULSE_SPACING_TICKS) {
        plan->spacing = (uint16_t)spacing;
        plan->rest = (uint16_t)(span % plan->count);
    }
}

/* What the next step will do, worked out before its moment: the spread's divisions take a few
 * hundred cycles, which at the moment itself would hold its first pulses back. */
static struct {
    uint8_t ready;
    uint8_t coils;
    uint32_t span;
    int16_t added[2];
    struct axis_steps after[2];
    struct spread_plan plans[2];
} prepared;

static void forget_prepared(void) {
    prepared.ready = 0;
}

void step_dir_prepare(uint8_t coils, uint32_t span_ticks) {
    if (prepared.ready && prepared.coils == coils && prepared.span == span_ticks) {
        return;
    }
    for (uint8_t i = 0; i < 2; ++i) {
        struct axis_steps* a = &prepared.after[i];
        *a = steps[i];
        const uint8_t nibble = (uint8_t)(i == 0 ? coils & 0x0F : coils >> 4);
        const int8_t direction = phase_steps(a, nibble);
        prepared.added[i] = (direction == 1 || direction == -1) ? pulses_for(a, direction) : 0;
        const uint8_t phase = phase_of_nibble[nibble];
        if (phase < 4) {
            a->phase = phase;
        }
        a->nibble = nibble;
        plan_spread(&prepared.plans[i], prepared.added[i], span_ticks);
    }
    prepared.coils = coils;
    prepared.span = span_ticks;
    prepared.ready = 1;
}

void step_dir_play(uint8_t coils, uint32_t when, uint32_t span_ticks) {
    step_dir_prepare(coils, span_ticks);
    prepared.ready = 0;
    steps[0] = prepared.after[0];
    steps[1] = prepared.after[1];
    cli();
    /* The first pulse a tick after the step's moment, so that ENABLE and DIR have settled. The
     * pulses keep to that grid when this runs a little late (those already due go out at the
     * closest spacing), so the step's last pulse still comes before the next step; a step far
     * later than the counter's half range starts its pulses now. */
    uint16_t from = (uint16_t)(when + 1);
    const uint16_t now = TCNT1;
    if ((int16_t)(now - from) > (int16_t)MAX_PULSE_SPACING_TICKS) {
        from = now;
    }
    if (coils == 0) {
        if (pulses[0].owed != 0 || pulses[1].owed != 0) {
            /* The pulses still owed belong to steps already played: they go on at their places
             * (the step before a pause or a wind's end is spaced as when running), then the
             * drivers are disabled. */
            disable_when_done = 1;
            arm_pulse_compare();
        } else {
            PORTB |= _BV(STEP_DIR_ENABLE);
            drivers_enabled = 0;
            mirror_ports();
        }
        sei();
        return;
    }
    disable_when_done = 0;
    PORTB &= (uint8_t)~_BV(STEP_DIR_ENABLE);
    drivers_enabled = 1;
    mirror_ports();
    struct spread_plan plans[2] = {prepared.plans[0], prepared.plans[1]};
    const int16_t owed[2] = {pulses[0].owed, pulses[1].owed};
    if (owed[0] != 0 || owed[1] != 0) {
        /* Pulses left over from the step before (a wait shorter than the spread guessed): spread
         * again with them, worked out with interrupts on. One the interrupt sends meanwhile only
         * shortens the spread a little. */
        sei();
        for (uint8_t i = 0; i < 2; ++i) {
            plan_spread(&plans[i], (int16_t)(owed[i] + prepared.added[i]), span_ticks);
        }
        cli();
    }
    for (uint8_t i = 0; i < 2; ++i) {
        volatile struct axis_pulses* p = &pulses[i];
        p->owed = (int16_t)(p->owed + prepared.added[i]);
        if (p->owed != 0) {
            p->spacing = plans[i].spacing;
            p->spread_rest = plans[i].rest;
            p->spread_count = plans[i].count;
            p->spread_carry = 0;
            p->next_due = from;
        }
    }
    arm_pulse_compare();
    sei();
}

void step_dir_lines_off(void) {
    PORTD &= (uint8_t)~(step_bit[0] | step_bit[1]);
    PORTB |= _BV(STEP_DIR_ENABLE);
    TIMSK0 &= (uint8_t)~_BV(OCIE0A);
    drivers_enabled = 0;
    disable_when_done = 0;
    mirror_ports();
}

/* The pulses due now, then the compare armed for the next. */
ISR(TIMER0_COMPA_vect) {
    const uint16_t now = TCNT1;
    uint8_t lines = PORTD;
    const uint8_t before = lines;
    uint8_t stepping = 0;
    for (uint8_t i = 0; i < 2; ++i) {
        volatile struct axis_pulses* p = &pulses[i];
        if (p->owed == 0 || (int16_t)(now - p->next_due) < 0) {
            continue;
        }
        const uint8_t forward = p->owed > 0;
        if (forward != p->forward) {
            lines ^= dir_bit[i];
            p->forward = forward;
        }
        stepping |= step_bit[i];
    }
    if (stepping) {
        if (lines != before) {
            PORTD = lines;
            __builtin_avr_delay_cycles(DIR_SETUP_CYCLES);
        }
        PORTD = (uint8_t)(lines | stepping);
        __builtin_avr_delay_cycles(STEP_HIGH_CYCLES);
        PORTD = lines;
        armed_portd = lines;
        uint8_t owed_any = 0;
        for (uint8_t i = 0; i < 2; ++i) {
            volatile struct axis_pulses* p = &pulses[i];
            if (stepping & step_bit[i]) {
                p->owed = (int16_t)(p->owed > 0 ? p->owed - 1 : p->owed + 1);
                uint16_t next = (uint16_t)(p->next_due + p->spacing);
                p->spread_carry = (uint16_t)(p->spread_carry + p->spread_rest);
                if (p->spread_carry >= p->spread_count) {
                    p->spread_carry = (uint16_t)(p->spread_carry - p->spread_count);
                    ++next;
                }
                p->next_due = next;
            }
            owed_any |= p->owed != 0;
        }
        if (!owed_any && disable_when_done) {
            PORTB |= _BV(STEP_DIR_ENABLE);
            armed_portb = PORTB;
            drivers_enabled = 0;
            disable_when_done = 0;
        }
    }
    arm_pulse_compare();
}
