/* STEP/DIR pulses from the coil byte stream; see step_dir_output.h.
 *
 * Two halves. The main loop, when it arms a step (its moment known, well before it), reads the
 * phase change of each motor nibble, turns it into signed pulses by the axis's ratio, works out
 * their even spread over the time they may take (the divisions, a few hundred cycles) and hands
 * each axis its plan: the step's pulses from its tick on. The pulses themselves come from Timer0's
 * two compares, A for the winder and B for the carriage, each matching on the tick of its axis's
 * next pulse; its interrupt raises STEP, moves the plan on (whole ticks between pulses plus a
 * remainder carried like a line drawn on a grid: additions, no division) and arms the compare
 * for the next. So a step's first pulse comes on its tick whatever the main loop is doing then,
 * and every pulse within a tick of its place.
 *
 * Timer0 shares its prescaler with Timer1, so at clk/64 both count the same 4 us ticks on the same
 * clock edges, and the pulses are timed on Timer1's count (nothing of this file writes a Timer1
 * register, which the steps' compare owns): each interrupt keeps Timer1's time by adding to it
 * what it adds to its compare register, and never reads the 16-bit counter.
 */
#include "step_dir_output.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <stddef.h>
#include <stdint.h>

#include "box_protocol.h"

/* Every driver named in the README takes a STEP high and low of 2 us and a DIR set 1 us before
 * the STEP edge (the slowest is the DRV8825, 1.9 us and 650 ns). STEP stays high while the pulse
 * interrupt moves the plan on, 53 cycles (3.3 us) or more, counted in the generated code; DIR
 * changes at least a tick (4 us) before the first STEP edge of its step. */
/* A step armed nearer than this has its first pulse this far on: the pulse compare must be
 * armed for a count still to come. */
#define MIN_AHEAD_TICKS 2
/* Timer0 is eight bits: a pulse further ahead is reached through waypoints this far apart, less
 * than half the counter's turn, so that a signed eight-bit difference tells a compare value still
 * to come from one the counter has passed. Timer0's flags are never cleared by writing TIFR0 (a
 * simulated chip clears every raised flag of the timer on such a write, the other compare's
 * too): an interrupt instead sees whether the counter has passed its compare value, and returns
 * at once for a flag left from a value since moved on. */
#define TIMER0_REACH_TICKS 120
/* Pulses of one axis never closer than this (12 us), whatever a late start asks: at some 130
 * cycles a pulse, the interrupt leaves the main loop and the link their share of the chip. */
#define MIN_PULSE_SPACING_TICKS 3
/* The pulses are timed on Timer1's 16-bit count (differences within half its range). A wait so
 * long that its pulses would lie further apart than this (a start ramp's first waits) has them
 * come this far apart instead. */
#define MAX_PULSE_SPACING_TICKS 0x4000

#define PHASE_OFF 0xFE
#define PHASE_NONE 0xFF /* no phase pattern: no motor can follow it */
#define PHASE_UNKNOWN 0xFF

/* Which of the four phases a motor nibble holds, in either motor mode: Wave energises one coil
 * (1, 2, 4, 8 for phases 1 to 4), Hi-Torque two neighbours (3, 6, 12, 9). The program steps by
 * phase number in both modes, and a mode change between two steps is one step, so only the phase
 * number counts here. */
static const uint8_t phase_of_nibble[16] = {
    PHASE_OFF, 0, 1,          0,          2, PHASE_NONE, 1,          PHASE_NONE,
    3,         3, PHASE_NONE, PHASE_NONE, 2, PHASE_NONE, PHASE_NONE, PHASE_NONE};

/* The program's side of an axis, kept by the main loop. */
struct axis_steps {
    uint8_t nibble;       /* the phase pattern last played */
    uint8_t phase;        /* 0..3, or PHASE_UNKNOWN before the first */
    uint16_t whole;       /* pulses a step, whole part */
    uint32_t remainder;   /* and the numerator left over */
    uint32_t denominator; /* 0: no ratio yet */
    uint32_t carried;     /* the accumulated remainder, always below the denominator */
};

/* How a step's pulses on one axis fall evenly over its span: whole ticks apart, and the
 * remainder shared out one tick at a time, each pulse on the tick nearest its exact place. */
struct spread {
    uint16_t spacing;
    uint16_t rest;
    uint16_t count;
};

/* One step's pulses on one axis, as the pulse interrupt plays them. */
struct plan {
    uint16_t first; /* the first pulse's tick, on Timer1's count */
    uint16_t left;  /* pulses still to send */
    uint16_t spacing;
    uint16_t rest;
    uint16_t count;
    uint16_t carry; /* the shared-out remainder, always below count */
    uint8_t dir_high;
};

/* An axis's pulse generator: its own compare of Timer0 (A the winder, B the carriage) matches on
 * the tick of each pulse, or on a waypoint to a pulse further than Timer0 reaches. It plays one
 * plan and holds the next: the step after, handed over while this one's last pulses still go
 * out (a wait shorter than its spread, or pulses close to the step's end), which it takes, by
 * swapping the two, as the last pulse goes out. */
struct pulser {
    struct plan* playing;
    struct plan* following;
    struct plan* spare; /* the main loop's to fill with interrupts on, then swap in */
    uint8_t follows;    /* `following` holds a plan */
    uint8_t waypoint;   /* the compare armed is on the way to the next pulse, not on it */
    uint16_t at;        /* the tick the compare is armed for, on Timer1's count */
    uint16_t wait;      /* ticks from that waypoint to the pulse */
};

static struct plan plans[2][3];
static struct pulser pulsers[2];
/* Not static: the pulse interrupts' assembly reads them by name. */
volatile uint8_t drivers_enabled;
volatile uint8_t disable_when_done;

static struct axis_steps steps[2];
static uint8_t reversed_axes;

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
static void forget_pulses(uint8_t axis);

void step_dir_set_ratio(uint8_t axis, uint32_t numerator, uint32_t denominator) {
    forget_prepared();
    struct axis_steps* a = &steps[axis];
    a->whole = (uint16_t)(numerator / denominator);
    a->remainder = numerator % denominator;
    a->denominator = denominator;
    a->carried = 0;
    a->phase = PHASE_UNKNOWN;
    a->nibble = 0;
    forget_pulses(axis);
}

uint8_t step_dir_ready(void) {
    return steps[0].denominator != 0 && steps[1].denominator != 0;
}

void step_dir_set_reversed(uint8_t axis_bits) {
    reversed_axes = (uint8_t)(axis_bits & 0x03);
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
    return (int16_t) - (int16_t)count;
}

static void plan_spread(struct spread* plan, uint16_t pulses, uint32_t span_ticks) {
    plan->count = pulses == 0 ? 1 : pulses;
    plan->spacing = MIN_PULSE_SPACING_TICKS;
    plan->rest = 0;
    /* 16 bits: a division a third the cost of a 32-bit one, and a span that long has its pulses
     * MAX_PULSE_SPACING_TICKS apart anyway. */
    const uint16_t span = span_ticks > 0xFFFFu ? 0xFFFFu : (uint16_t)span_ticks;
    const uint16_t spacing = span / plan->count;
    if (spacing > MAX_PULSE_SPACING_TICKS) {
        plan->spacing = MAX_PULSE_SPACING_TICKS;
    } else if (spacing >= MIN_PULSE_SPACING_TICKS) {
        plan->spacing = spacing;
        plan->rest = (uint16_t)(span - spacing * plan->count);
    }
}

/* What the next step will do, worked out before its moment: the divisions take a few hundred
 * cycles, which at the moment itself would hold its first pulses back. */
static struct {
    uint8_t ready;
    uint8_t staged; /* handed to the pulse interrupts and not played yet */
    uint8_t coils;
    uint32_t span;
    int16_t added[2];
    struct axis_steps after[2];
    struct spread spreads[2];
} prepared;

static void forget_prepared(void) {
    prepared.ready = 0;
    prepared.staged = 0;
}

/* Each axis's compare: its register, its interrupt's enable bit. */
#define PULSE_COMPARE(axis) (*((axis) == 0 ? &OCR0A : &OCR0B))
#define PULSE_INTERRUPT(axis) ((axis) == 0 ? _BV(OCIE0A) : _BV(OCIE0B))

static void forget_pulses(uint8_t axis) {
    struct pulser* p = &pulsers[axis];
    p->playing = &plans[axis][0];
    p->following = &plans[axis][1];
    p->spare = &plans[axis][2];
    p->playing->left = 0;
    p->follows = 0;
    p->waypoint = 0;
}

uint8_t step_dir_drivers_on(void) {
    return drivers_enabled;
}

static void mirror_ports(void) {
    armed_portd = PORTD;
    armed_portb = PORTB;
}

/* Starts Timer0 just after a tick of Timer1, so that its compare matches come after Timer1's of
 * the same tick on a chip whose two prescaler taps are the same (they are on the ATmega328P; a
 * simulator may start each timer on a clock of its own). Interrupts off. */
static void start_pulse_timer(void) {
    TIMSK0 = 0;
    TCCR0A = 0;
    TCCR0B = 0;
    const uint8_t low = TCNT1L;
    while (TCNT1L == low) {
    }
    TCCR0B = _BV(CS01) | _BV(CS00);
}

void step_dir_take_lines(void) {
    PORTB |= STEP_DIR_B_MASK; /* ENABLE high before it drives: the drivers stay off */
    uint8_t d = (uint8_t)(PORTD & (uint8_t)~STEP_DIR_D_MASK);
    for (uint8_t i = 0; i < 2; ++i) {
        if (!(reversed_axes & (1u << i))) {
            d |= dir_bit[i];
        }
    }
    PORTD = d;
    DDRB |= STEP_DIR_B_MASK;
    DDRD |= STEP_DIR_D_MASK;
    start_pulse_timer();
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
        forget_pulses(i);
    }
}

static uint16_t pulse_count(int16_t pulses) {
    return (uint16_t)(pulses < 0 ? -pulses : pulses);
}

/* The staged step's plan on an axis takes a new spread: the step after it came, and with it the
 * exact wait. Its pulses still to come follow the new spacing from the next one on. Until the
 * step is played no later step is staged, so the plan is the following one if that waits, else
 * the one playing. Interrupts off. */
static void respread(uint8_t axis, const struct spread* spread) {
    const struct pulser* p = &pulsers[axis];
    struct plan* plan = p->follows ? p->following : p->playing;
    if (plan->left == 0) {
        return;
    }
    plan->spacing = spread->spacing;
    plan->rest = spread->rest;
    plan->count = spread->count;
    if (plan->carry >= spread->count) {
        plan->carry = (uint16_t)(spread->count / 2u);
    }
}

/* The ticks a pulse takes at the rates the box promises (BOX_PULSE_RATE_*, which the host keeps
 * to), in 256ths: a step whose wait is guessed short (its next step not come yet) never has its
 * pulses come faster than the pulse interrupts can send them beside the link and the main loop. */
#define TICKS_A_SECOND (1000000UL / BOX_TICK_US)
#define ONE_AXIS_PULSE_TICKS_256 \
    ((uint16_t)((TICKS_A_SECOND * 256UL) / BOX_PULSE_RATE_ONE_AXIS + 1))
#define BOTH_AXES_PULSE_TICKS_256 \
    ((uint16_t)((TICKS_A_SECOND * 256UL) / BOX_PULSE_RATE_BOTH_AXES + 1))

/* A step's pulses are spread over all but a 32nd of its wait: their last pulse comes that much
 * before the next step, so that a pulse held back by another interrupt never pushes the next
 * step's pulses back (at 1 ms and 67 pulses a step, 8 ticks of room; every gap 3 % short of
 * the even spacing, well within a tick). */
static uint32_t rated_span(const uint16_t counts[2], uint32_t span_ticks) {
    span_ticks -= span_ticks / 32u;
    const uint16_t most = counts[0] > counts[1] ? counts[0] : counts[1];
    uint32_t least = ((uint32_t)most * ONE_AXIS_PULSE_TICKS_256) >> 8;
    const uint32_t both = ((uint32_t)(counts[0] + counts[1]) * BOTH_AXES_PULSE_TICKS_256) >> 8;
    if (both > least) {
        least = both;
    }
    return span_ticks > least ? span_ticks : least;
}

void step_dir_prepare(uint8_t coils, uint32_t span_ticks) {
    if (prepared.ready && prepared.coils == coils && prepared.span == span_ticks) {
        return;
    }
    struct spread spreads[2];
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
    }
    const uint16_t counts[2] = {pulse_count(prepared.added[0]), pulse_count(prepared.added[1])};
    const uint32_t span = rated_span(counts, span_ticks);
    for (uint8_t i = 0; i < 2; ++i) {
        plan_spread(&spreads[i], counts[i], span);
    }
    for (uint8_t i = 0; i < 2; ++i) {
        prepared.spreads[i] = spreads[i];
        if (prepared.staged && prepared.added[i] != 0) {
            cli();
            respread(i, &spreads[i]);
            sei();
        }
    }
    prepared.coils = coils;
    prepared.span = span_ticks;
    prepared.ready = 1;
}

/* The tick Timer1 stands at, and Timer0's count then. Interrupts off. */
static uint16_t timer_now(uint8_t* count) {
    uint16_t now;
    do {
        *count = TCNT0;
        now = TCNT1;
    } while (TCNT0 != *count);
    return now;
}

static inline __attribute__((always_inline)) void set_dir(uint8_t axis, uint8_t high) {
    if (high) {
        PORTD |= dir_bit[axis];
    } else {
        PORTD &= (uint8_t)~dir_bit[axis];
    }
}

/* Arms the axis's compare `ahead` ticks on from `count` (Timer0) and `now` (Timer1), through
 * waypoints if that is further than Timer0 reaches. Interrupts off. */
static void arm_pulser(uint8_t axis, uint8_t count, uint16_t now, uint16_t ahead) {
    struct pulser* p = &pulsers[axis];
    uint16_t step = ahead;
    p->waypoint = 0;
    if (step > TIMER0_REACH_TICKS) {
        step = TIMER0_REACH_TICKS;
        p->waypoint = 1;
        p->wait = (uint16_t)(ahead - TIMER0_REACH_TICKS);
    }
    p->at = (uint16_t)(now + step);
    PULSE_COMPARE(axis) = (uint8_t)(count + (uint8_t)step);
    TIMSK0 |= PULSE_INTERRUPT(axis);
}

/* A step's plan on one axis, worked out with interrupts on: all but its first tick. */
static void fill_plan(struct plan* plan, uint8_t axis) {
    const int16_t added = prepared.added[axis];
    plan->dir_high = (added > 0) != ((reversed_axes >> axis) & 1u);
    plan->left = pulse_count(added);
    plan->spacing = prepared.spreads[axis].spacing;
    plan->rest = prepared.spreads[axis].rest;
    plan->count = prepared.spreads[axis].count;
    plan->carry = (uint16_t)(plan->count / 2u); /* each pulse on its nearest tick */
}

/* Pulses owed (from before an all-off, or a plan that will still be following) join the plan:
 * a step there and back cancels out. */
static void join_owed(struct plan* plan, const struct plan* owed) {
    if (owed->left == 0) {
        return;
    }
    int16_t net = (int16_t)plan->left;
    net = (int16_t)(owed->dir_high == plan->dir_high ? net + (int16_t)owed->left
                                                     : net - (int16_t)owed->left);
    if (net < 0) {
        net = (int16_t)-net;
        plan->dir_high = owed->dir_high;
    }
    plan->left = (uint16_t)net;
}

/* One axis's share of the staged step, filled in its spare plan, its first pulse at `first`. An
 * axis still sending the step before's pulses holds it as its following plan, taken as its last
 * pulse goes out: a pointer swap with interrupts off. An idle one takes it at once, its DIR with
 * it; its interrupt is off, so only the compare's arming needs interrupts off. A moment too near
 * or past moves on to the nearest one the compare can be armed for. */
static void stage_axis(uint8_t axis, uint16_t first) {
    struct pulser* p = &pulsers[axis];
    struct plan* fresh = p->spare;
    fresh->first = first;
    const uint8_t sreg = SREG;
    cli();
    if (TIMSK0 & PULSE_INTERRUPT(axis)) {
        if (p->follows) {
            join_owed(fresh, p->following); /* two steps behind */
        }
        p->spare = p->following;
        p->following = fresh;
        p->follows = fresh->left != 0;
        SREG = sreg;
        return;
    }
    SREG = sreg;
    join_owed(fresh, p->playing); /* owed from before an all-off */
    p->spare = p->playing;
    p->playing = fresh;
    if (fresh->left == 0) {
        return;
    }
    cli();
    set_dir(axis, fresh->dir_high);
    uint8_t count;
    const uint16_t now = timer_now(&count);
    if ((int16_t)(first - now) < MIN_AHEAD_TICKS) {
        first = (uint16_t)(now + MIN_AHEAD_TICKS);
    }
    arm_pulser(axis, count, now, (uint16_t)(first - now));
    armed_portd = PORTD;
    SREG = sreg;
}

/* Hands the prepared step to the pulse interrupts, its first pulse on the step's tick `when` (the
 * step compare sets ENABLE then, so a step that enables the drivers has its first pulse a tick
 * later). The plans are filled first, in the axes' spare plans, with interrupts on. */
static void stage_at(uint32_t when) {
    prepared.staged = 1;
    if (prepared.coils == 0) {
        return; /* played, it disables the drivers once the pulses owed are out */
    }
    fill_plan(pulsers[0].spare, 0);
    fill_plan(pulsers[1].spare, 1);
    disable_when_done = 0;
    const uint16_t first = (uint16_t)(when + (drivers_enabled ? 0 : 1));
    for (uint8_t i = 0; i < 2; ++i) {
        if (pulsers[i].spare->left != 0 || pulsers[i].playing->left != 0) {
            stage_axis(i, first);
        }
    }
}

void step_dir_stage(uint32_t due) {
    if (!prepared.ready || prepared.staged) {
        return;
    }
    stage_at(due);
}

static void commit_staged(void) {
    if (!prepared.staged) {
        return;
    }
    steps[0] = prepared.after[0];
    steps[1] = prepared.after[1];
    prepared.ready = 0;
    prepared.staged = 0;
}

static uint8_t pulses_owed(void) {
    return (TIMSK0 & (_BV(OCIE0A) | _BV(OCIE0B))) != 0;
}

void step_dir_play(uint8_t coils, uint32_t when, uint32_t span_ticks) {
    step_dir_prepare(coils, span_ticks);
    if (!prepared.staged) {
        /* Played without being armed (too near, or late): its pulses from now. */
        stage_at(when);
    }
    cli();
    if (coils != 0) {
        /* The step compare, or the main loop playing it, enabled the drivers. */
        PORTB &= (uint8_t)~_BV(STEP_DIR_ENABLE);
        drivers_enabled = 1;
    } else if (!pulses_owed()) {
        PORTB |= _BV(STEP_DIR_ENABLE);
        drivers_enabled = 0;
    } else {
        /* The pulses still owed belong to steps already played: they go on at their places (the
         * step before a pause or a wind's end is spaced as when running), then the drivers are
         * disabled. */
        disable_when_done = 1;
    }
    mirror_ports();
    sei();
    commit_staged();
}

void step_dir_armed_ended(uint8_t played) {
    if (played) {
        commit_staged();
    }
    prepared.staged = 0;
}

uint8_t step_dir_enable_for(uint8_t coils, uint8_t portb) {
    return coils != 0 ? (uint8_t)(portb & (uint8_t)~_BV(STEP_DIR_ENABLE)) : portb;
}

void step_dir_lines_off(void) {
    PORTD &= (uint8_t) ~(step_bit[0] | step_bit[1]);
    PORTB |= _BV(STEP_DIR_ENABLE);
    TIMSK0 &= (uint8_t) ~(_BV(OCIE0A) | _BV(OCIE0B));
    /* The following plan's pulses are owed like the rest: they follow on the next start. */
    for (uint8_t i = 0; i < 2; ++i) {
        struct pulser* p = &pulsers[i];
        if (p->follows) {
            struct plan* playing = p->playing;
            const struct plan* following = p->following;
            const uint8_t same = playing->left == 0 || playing->dir_high == following->dir_high;
            int16_t net =
                (int16_t)(same ? playing->left + following->left : playing->left - following->left);
            if (playing->left == 0) {
                playing->dir_high = following->dir_high;
            }
            if (net < 0) {
                net = (int16_t)-net;
                playing->dir_high = following->dir_high;
            }
            playing->left = (uint16_t)net;
            p->follows = 0;
        }
        p->waypoint = 0;
    }
    drivers_enabled = 0;
    disable_when_done = 0;
    mirror_ports();
}

/* An axis's compare match, written out by hand (the compiler's version took some 170 cycles a
 * pulse; this one 117 to 131 at the median, 168 at most, bench/step_dir_pulse_rate.cpp): a waypoint
 * moves the compare on; a pulse's tick raises STEP 33 cycles after the match, moves the plan on
 * while STEP is high (53 cycles, 3.3 us) and arms the compare for the next pulse. A flag left from
 * a compare value since moved on (the counter has not passed the value) is ignored; a next tick the
 * counter has passed meanwhile (behind another interrupt) comes on the next tick. As the plan's
 * last pulse goes out, the following plan takes over from its first tick, its DIR set now (at least
 * MIN_PULSE_SPACING_TICKS before its first STEP edge); with none, the compare goes off, and the
 * drivers are disabled if a 0 asked for that and the other axis is done too. The winder's
 * interrupt also raises the carriage's STEP when both fall on one tick, so that the carriage's
 * pulse is not held back by the winder's interrupt; the carriage's, which follows at once, sends
 * it as its own.
 *
 * Registers: r24 and r25 before the look at the counter, then r26, r27 (the ticks to the next
 * pulse), r30 and r31 (the plan). Not r1: a multiplication in the main loop may have it in use. */
#define PULSE_MATCH_ASM(COINCIDENT)                                  \
    "push r24\n\t"                                                   \
    "in r24, __SREG__\n\t"                                           \
    "push r24\n\t"                                                   \
    "push r25\n\t"                                                   \
    "in r24, %[tcnt]\n\t"                                            \
    "in r25, %[ocr]\n\t"                                             \
    "sub r24, r25\n\t"                                               \
    "breq 97f\n\t"                                                   \
    "brpl 96f\n\t"                                                   \
    "97:\n\t"                                                        \
    "rjmp 99f\n\t"                                                   \
    "96:\n\t"                                                        \
    "push r26\n\t"                                                   \
    "push r27\n\t"                                                   \
    "push r30\n\t"                                                   \
    "push r31\n\t"                                                   \
    "lds r24, %[p]+%[o_waypoint]\n\t"                                \
    "tst r24\n\t"                                                    \
    "breq 1f\n\t"                                                    \
    "rjmp 50f\n\t"                                                   \
    "1:\n\t"                                                         \
    "sbi %[portd], %[step]\n\t" COINCIDENT                           \
    "lds r30, %[p]+%[o_playing]\n\t"                                 \
    "lds r31, %[p]+%[o_playing]+1\n\t"                               \
    "ldd r24, Z+%[o_carry]\n\t"                                      \
    "ldd r25, Z+%[o_carry]+1\n\t"                                    \
    "ldd r26, Z+%[o_rest]\n\t"                                       \
    "ldd r27, Z+%[o_rest]+1\n\t"                                     \
    "add r24, r26\n\t"                                               \
    "adc r25, r27\n\t"                                               \
    "ldd r26, Z+%[o_count]\n\t"                                      \
    "ldd r27, Z+%[o_count]+1\n\t"                                    \
    "cp r24, r26\n\t"                                                \
    "cpc r25, r27\n\t"                                               \
    "brlo 2f\n\t"                                                    \
    "sub r24, r26\n\t"                                               \
    "sbc r25, r27\n\t"                                               \
    "std Z+%[o_carry], r24\n\t"                                      \
    "std Z+%[o_carry]+1, r25\n\t"                                    \
    "ldd r26, Z+%[o_spacing]\n\t"                                    \
    "ldd r27, Z+%[o_spacing]+1\n\t"                                  \
    "adiw r26, 1\n\t"                                                \
    "rjmp 3f\n\t"                                                    \
    "2:\n\t"                                                         \
    "std Z+%[o_carry], r24\n\t"                                      \
    "std Z+%[o_carry]+1, r25\n\t"                                    \
    "ldd r26, Z+%[o_spacing]\n\t"                                    \
    "ldd r27, Z+%[o_spacing]+1\n\t"                                  \
    "3:\n\t"                                                         \
    "ldd r24, Z+%[o_left]\n\t"                                       \
    "ldd r25, Z+%[o_left]+1\n\t"                                     \
    "sbiw r24, 1\n\t"                                                \
    "std Z+%[o_left], r24\n\t"                                       \
    "std Z+%[o_left]+1, r25\n\t"                                     \
    "breq 15f\n\t"                                                   \
    "rjmp 10f\n\t"                                                   \
    "15:\n\t"                                                        \
    "cbi %[portd], %[step]\n\t"                                      \
    "in r24, %[portd]\n\t" /* the step compare writes this copy */   \
    "sts armed_portd, r24\n\t"                                       \
    "lds r24, %[p]+%[o_follows]\n\t"                                 \
    "tst r24\n\t"                                                    \
    "breq 20f\n\t"                                                   \
    "clr r24\n\t"                                                    \
    "sts %[p]+%[o_follows], r24\n\t"                                 \
    "lds r24, %[p]+%[o_following]\n\t"                               \
    "lds r25, %[p]+%[o_following]+1\n\t"                             \
    "sts %[p]+%[o_playing], r24\n\t"                                 \
    "sts %[p]+%[o_playing]+1, r25\n\t"                               \
    "sts %[p]+%[o_following], r30\n\t"                               \
    "sts %[p]+%[o_following]+1, r31\n\t"                             \
    "movw r30, r24\n\t"                                              \
    "ldd r24, Z+%[o_dir]\n\t"                                        \
    "tst r24\n\t"                                                    \
    "breq 4f\n\t"                                                    \
    "sbi %[portd], %[dir]\n\t"                                       \
    "rjmp 5f\n\t"                                                    \
    "4:\n\t"                                                         \
    "cbi %[portd], %[dir]\n\t"                                       \
    "5:\n\t"                                                         \
    "in r24, %[portd]\n\t"                                           \
    "sts armed_portd, r24\n\t"                                       \
    "ldd r26, Z+%[o_first]\n\t"                                      \
    "ldd r27, Z+%[o_first]+1\n\t"                                    \
    "lds r24, %[p]+%[o_at]\n\t"                                      \
    "lds r25, %[p]+%[o_at]+1\n\t"                                    \
    "sub r26, r24\n\t"                                               \
    "sbc r27, r25\n\t"                                               \
    "brmi 6f\n\t"                                                    \
    "tst r27\n\t"                                                    \
    "brne 11f\n\t"                                                   \
    "cpi r26, %[min_spacing]\n\t"                                    \
    "brsh 11f\n\t"                                                   \
    "6:\n\t"                                                         \
    "ldi r26, %[min_spacing]\n\t"                                    \
    "clr r27\n\t"                                                    \
    "rjmp 11f\n\t"                                                   \
    "20:\n\t"                                                        \
    "lds r24, %[timsk]\n\t"                                          \
    "andi r24, ~%[own]\n\t"                                          \
    "sts %[timsk], r24\n\t"                                          \
    "lds r25, disable_when_done\n\t"                                 \
    "tst r25\n\t"                                                    \
    "breq 90f\n\t"                                                   \
    "andi r24, %[other]\n\t"                                         \
    "brne 90f\n\t"                                                   \
    "sbi %[portb], %[enable]\n\t"                                    \
    "sts drivers_enabled, r24\n\t"                                   \
    "sts disable_when_done, r24\n\t"                                 \
    "in r24, %[portb]\n\t"                                           \
    "sts armed_portb, r24\n\t"                                       \
    "rjmp 90f\n\t"                                                   \
    "50:\n\t"                                                        \
    "clr r24\n\t"                                                    \
    "sts %[p]+%[o_waypoint], r24\n\t"                                \
    "lds r26, %[p]+%[o_wait]\n\t"                                    \
    "lds r27, %[p]+%[o_wait]+1\n\t"                                  \
    "rjmp 11f\n\t"                                                   \
    "10:\n\t"                                                        \
    "cbi %[portd], %[step]\n\t"                                      \
    "in r24, %[portd]\n\t" /* the step compare writes this copy */   \
    "sts armed_portd, r24\n\t"                                       \
    "11:\n\t"                                                        \
    "tst r27\n\t"                                                    \
    "brne 12f\n\t"                                                   \
    "cpi r26, %[reach]+1\n\t"                                        \
    "brlo 13f\n\t"                                                   \
    "12:\n\t"                                                        \
    "subi r26, %[reach]\n\t"                                         \
    "sbci r27, 0\n\t"                                                \
    "sts %[p]+%[o_wait], r26\n\t"                                    \
    "sts %[p]+%[o_wait]+1, r27\n\t"                                  \
    "ldi r26, 1\n\t"                                                 \
    "sts %[p]+%[o_waypoint], r26\n\t"                                \
    "ldi r26, %[reach]\n\t"                                          \
    "13:\n\t"                                                        \
    "clr r27\n\t"                                                    \
    "lds r24, %[p]+%[o_at]\n\t"                                      \
    "lds r25, %[p]+%[o_at]+1\n\t"                                    \
    "add r24, r26\n\t"                                               \
    "adc r25, r27\n\t"                                               \
    "in r30, %[ocr]\n\t"                                             \
    "add r30, r26\n\t"                                               \
    "out %[ocr], r30\n\t"                                            \
    "in r31, %[tcnt]\n\t"                                            \
    "sub r30, r31\n\t"                                               \
    "brpl 14f\n\t" /* passed: the next tick; `at` moves on as far */ \
    "in r31, %[tcnt]\n\t"                                            \
    "inc r31\n\t"                                                    \
    "in r26, %[ocr]\n\t"                                             \
    "out %[ocr], r31\n\t"                                            \
    "sub r31, r26\n\t"                                               \
    "add r24, r31\n\t"                                               \
    "adc r25, r27\n\t"                                               \
    "14:\n\t"                                                        \
    "sts %[p]+%[o_at], r24\n\t"                                      \
    "sts %[p]+%[o_at]+1, r25\n\t"                                    \
    "90:\n\t"                                                        \
    "pop r31\n\t"                                                    \
    "pop r30\n\t"                                                    \
    "pop r27\n\t"                                                    \
    "pop r26\n\t"                                                    \
    "99:\n\t"                                                        \
    "pop r25\n\t"                                                    \
    "pop r24\n\t"                                                    \
    "out __SREG__, r24\n\t"                                          \
    "pop r24\n\t"                                                    \
    "reti\n\t"

#define PULSE_MATCH_OPERANDS(AXIS)                                                                 \
    [tcnt] "I"(_SFR_IO_ADDR(TCNT0)), [ocr] "I"(_SFR_IO_ADDR(PULSE_COMPARE(AXIS))),                 \
        [portd] "I"(_SFR_IO_ADDR(PORTD)), [portb] "I"(_SFR_IO_ADDR(PORTB)),                        \
        [step] "I"(AXIS == 0 ? STEP_DIR_WINDER_STEP : STEP_DIR_CARRIAGE_STEP),                     \
        [dir] "I"(AXIS == 0 ? STEP_DIR_WINDER_DIR : STEP_DIR_CARRIAGE_DIR),                        \
        [other_step] "I"(STEP_DIR_CARRIAGE_STEP), [enable] "I"(STEP_DIR_ENABLE),                   \
        [timsk] "i"(&TIMSK0), [own] "n"(PULSE_INTERRUPT(AXIS)),                                    \
        [other] "n"(PULSE_INTERRUPT(1 - (AXIS))), [p] "i"(&pulsers[AXIS]), [p1] "i"(&pulsers[1]),  \
        [o_playing] "n"(offsetof(struct pulser, playing)),                                         \
        [o_following] "n"(offsetof(struct pulser, following)),                                     \
        [o_follows] "n"(offsetof(struct pulser, follows)),                                         \
        [o_waypoint] "n"(offsetof(struct pulser, waypoint)),                                       \
        [o_at] "n"(offsetof(struct pulser, at)), [o_wait] "n"(offsetof(struct pulser, wait)),      \
        [o_first] "n"(offsetof(struct plan, first)), [o_left] "n"(offsetof(struct plan, left)),    \
        [o_spacing] "n"(offsetof(struct plan, spacing)),                                           \
        [o_rest] "n"(offsetof(struct plan, rest)), [o_count] "n"(offsetof(struct plan, count)),    \
        [o_carry] "n"(offsetof(struct plan, carry)), [o_dir] "n"(offsetof(struct plan, dir_high)), \
        [reach] "n"(TIMER0_REACH_TICKS), [min_spacing] "n"(MIN_PULSE_SPACING_TICKS)

/* Both on one tick: the carriage's compare is on (and on a pulse, not a waypoint) and matches
 * the winder's value. */
#define CARRIAGE_ON_THIS_TICK          \
    "lds r24, %[timsk]\n\t"            \
    "sbrs r24, %[other_bit]\n\t"       \
    "rjmp 7f\n\t"                      \
    "in r24, %[ocr]\n\t"               \
    "in r25, %[ocr_b]\n\t"             \
    "cpse r24, r25\n\t"                \
    "rjmp 7f\n\t"                      \
    "lds r24, %[p1]+%[o_waypoint]\n\t" \
    "tst r24\n\t"                      \
    "brne 7f\n\t"                      \
    "sbi %[portd], %[other_step]\n\t"  \
    "in r24, %[portd]\n\t"             \
    "sts armed_portd, r24\n\t"         \
    "7:\n\t"

ISR(TIMER0_COMPA_vect, ISR_NAKED) {
    __asm__ __volatile__(PULSE_MATCH_ASM(CARRIAGE_ON_THIS_TICK)::PULSE_MATCH_OPERANDS(0),
                         [ocr_b] "I"(_SFR_IO_ADDR(OCR0B)), [other_bit] "n"(OCIE0B));
}

ISR(TIMER0_COMPB_vect, ISR_NAKED) {
    __asm__ __volatile__(PULSE_MATCH_ASM("")::PULSE_MATCH_OPERANDS(1));
}
