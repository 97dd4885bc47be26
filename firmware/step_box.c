/* The USB step box: an ATmega328P at 16 MHz (Arduino Uno or Nano) standing in for a PC's
 * parallel port. It drives the winder's eight coil lines from a queue of (byte, delay) steps,
 * each played by Timer1's compare match at its due time, and reads the machine's status line.
 *
 * Pins, chosen so that DB-25 pin n goes to Arduino pin Dn for n = 2 to 10:
 *   data 0..5  PD2..PD7  (D2..D7)      DB-25 pins 2..7
 *   data 6..7  PB0..PB1  (D8, D9)      DB-25 pins 8, 9
 *   status     PB2       (D10), input with pull-up: high means no powered machine (DB-25 pin 10)
 *   inputs     PB3 (D11), PC1 (A1), PC0 (A0): turn sensor, wire switch, emergency stop
 *              (box_inputs.h), the same in both output modes
 *   PD0/PD1 are the UART to the USB bridge.
 * The two ports are written by consecutive instructions, PORTD first: the lines of data 6 and 7
 * change one clock cycle (62.5 ns) after the other six.
 *
 * Or, in the STEP/DIR mode (step_dir_output.h), the CNC shield's step-and-direction drivers on
 * the same pins. The box does not know which machine is wired to it, and the two disagree on what
 * a low line means, so until the host names the mode every line is an input and the wiring's own
 * resistors hold the safe state: pull-downs on the phase lines, a pull-up on ENABLE.
 *
 * The main loop reads the UART, assembles frames, queues steps, arms the timer for the head of
 * the queue and keeps the watchdogs, then sleeps until something happens. The compare interrupt
 * only copies two precomputed bytes to the ports; the receive interrupt queues the byte (and
 * switches every line off at once for the all-off byte); the others only wake the main loop.
 * All are short enough (under 40 cycles) that a step still changes its lines within its tick.
 * The STEP/DIR mode's pulse interrupts (Timer0's two compares, some 130 cycles a pulse) run in
 * that mode only, where a step's moment changes ENABLE alone; the phase lines never wait for them.
 *
 * The lines change in two places only, both playing the step at the head of the queue: the
 * compare interrupt at the step's due time, and play_now() for a step too near (or too late)
 * for the compare. What a step puts on the lines is worked out once, by lines_for().
 */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <avr/wdt.h>
#include <stdint.h>

#include "box_inputs.h"
#include "box_protocol.h"
#include "step_dir_output.h"

#define DATA_D_MASK 0xFCu /* PD2..PD7: data 0..5 */
#define DATA_B_MASK 0x03u /* PB0..PB1: data 6..7 */
#define STATUS_BIT PB2

/* Steps nearer than this are played by the main loop, which waits for the tick itself: a
 * compare value the counter has already passed would fire only after a whole wrap (262 ms). */
#define ARM_MARGIN_TICKS 3
/* A step played later than this after its due time is counted as late. */
#define LATE_TICKS 1
/* How far in the past the due time of the last step may lie while the queue is empty: beyond
 * the longest delay a frame carries, so a step counted from it is late however long the box
 * stood idle, and the 32-bit differences of the timeline never wrap (that takes 2.4 hours). */
#define STALE_TICKS (BOX_MAX_DELAY_TICKS + 1UL)
/* Only due times within half the counter's range are armed; later ones wait for a later turn of
 * the main loop. */
#define ARM_RANGE_TICKS 0x7FFFu

#define TICKS_PER_MS (1000u / BOX_TICK_US)
/* Requests for a lost step count as in a row while they come closer than this: a bad link gives
 * new evidence with every frame, and the host sends one at least every keep-alive interval. */
#define RESEND_FORGET_TICKS (2UL * BOX_KEEPALIVE_MS * TICKS_PER_MS)
/* The main loop's wake-up when nothing else wakes it, from Timer2 (clk/1024, 64 us): 156 counts,
 * 9.98 ms, often enough for the host watchdog and the chip's own. Timer2, not a second compare
 * of Timer1: nothing writes Timer1's registers between a step's arming and its match. */
#define WAKE_TIMER_TOP 155u

/* Why the chip last started, kept from before the watchdog is switched off at reset. */
static uint8_t reset_cause __attribute__((section(".noinit")));

struct step {
    uint8_t coils;
    uint8_t start; /* the delay counts from arrival, not from the previous due time */
    uint32_t delay_ticks;
    uint32_t arrival;
};

static struct step queue[BOX_QUEUE_CAPACITY];
static uint8_t queue_head;
static uint8_t queue_size;

/* Time: Timer1 counts 4 us ticks; ticks_now() extends it to 32 bits by the counter's advance
 * since its last reading, which the main loop takes far more often than once a wrap (262 ms: it
 * wakes every 10 ms, and the hardware watchdog resets a loop that stops). No overflow flag is
 * read, so no reading can be a wrap out however the flag and the counter are seen. */
static uint32_t ticks_last;

/* The step the compare interrupt will play: the two port values, precomputed. */
/* Not static: the compare interrupt's assembly reads them by name. */
volatile uint8_t armed_portd;
volatile uint8_t armed_portb;
volatile uint8_t armed;
volatile uint8_t fired;
static uint32_t armed_due;

static uint8_t output_mode = BOX_MODE_NONE;
static uint8_t lines;         /* the coil byte on the lines */
static uint32_t last_due;     /* when the last step played (its due time, or later if late) */
/* Steps played since the hello, modulo 4096. Changed with interrupts off only: the pin-change
 * interrupt reads it for the steps on the lines at an edge. */
static volatile uint16_t consumed;
static uint16_t awaited;      /* the number of the next step to take: consumed + queued */
/* A step went missing on the link: later ones are dropped until it comes (asked for by number). */
static uint8_t resend_wanted;
static uint8_t resend_asks;       /* requests in a row, each after more came damaged */
static uint8_t resend_quiet_asks; /* requests repeated with nothing damaged since */
static uint8_t resend_evidence;   /* something came damaged since the last request */
static uint32_t resend_asked_at;
static uint32_t resend_counted_at;
static uint16_t late_count;   /* steps played more than LATE_TICKS after their due time */
static uint8_t played_unsent; /* consumed changed since the last report */
static uint8_t halted;
static uint8_t off_reason = BOX_OFF_RESET;
static uint8_t notice_due; /* tell the host why the lines went off when it speaks again */
static uint16_t notice_silence_ms;
static uint8_t halted_reported;
static uint8_t no_mode_reported;
static uint32_t last_host_byte;

static struct box_reader reader;

/* Transmit ring, drained by the main loop. */
#define TX_SIZE 64
static uint8_t tx_ring[TX_SIZE];
static uint8_t tx_head;
static uint8_t tx_size;

/* Plays the armed step. Written out by hand so that the lines change 15 cycles after the
 * compare match (the compiler's prologue would take 25): even behind a receive interrupt that
 * has just begun, the step stays within its 64-cycle tick. */
ISR(TIMER1_COMPA_vect, ISR_NAKED) {
    __asm__ __volatile__(
        "push r24\n\t"
        "push r25\n\t"
        "lds r24, armed_portd\n\t"
        "lds r25, armed_portb\n\t"
        "out %[portd], r24\n\t"
        "out %[portb], r25\n\t"
        "in r24, __SREG__\n\t"
        "push r24\n\t"
        "lds r24, %[timsk]\n\t"
        "andi r24, ~(1 << %[compare_bit])\n\t"
        "sts %[timsk], r24\n\t"
        "clr r25\n\t" /* not r1: a multiply may have it in use */
        "sts armed, r25\n\t"
        "ldi r24, 1\n\t"
        "sts fired, r24\n\t"
        "pop r24\n\t"
        "out __SREG__, r24\n\t"
        "pop r25\n\t"
        "pop r24\n\t"
        "reti\n\t" ::[portd] "I"(_SFR_IO_ADDR(PORTD)),
        [portb] "I"(_SFR_IO_ADDR(PORTB)), [timsk] "i"(&TIMSK1), [compare_bit] "n"(OCIE1A));
}

/* Received bytes, for the main loop, which empties the ring far faster than the link's one
 * byte per 87 us fills it. A full ring refuses the byte rather than overwrite one not yet read,
 * and the loss is reported: a stream with a byte missing is a damaged stream. */
#define RX_SIZE 32
static volatile uint8_t rx_ring[RX_SIZE];
static volatile uint8_t rx_head;
static volatile uint8_t rx_tail;
/* What went wrong on the receiving side since the main loop last looked (RX_LOST_*). */
static volatile uint8_t rx_lost;
/* The lines were cut in an interrupt (the all-off byte, a wire break, an emergency stop), for
 * this reason (BOX_OFF_*, or BOX_OFF_NONE): the main loop drops the queue and halts. Nothing
 * plays while it is set. */
static volatile uint8_t cut_reason;
/* A step on the lines that the main loop has taken from the compare (or played itself) and not
 * yet counted in consumed: the pin-change interrupt counts it too. */
static volatile uint8_t played_uncounted;

static void cut_now(uint8_t reason);

/* Taken with interrupts on again, so that a step whose compare matches meanwhile plays at once
 * (the next byte is 87 us away). The all-off byte acts here, not when the main loop comes to it. */
static void __attribute__((used, noinline)) rx_take(uint8_t status, uint8_t byte) {
    if (status & (_BV(FE0) | _BV(DOR0))) {
        cli();
        rx_lost |= (uint8_t)(status & (_BV(FE0) | _BV(DOR0)));
        sei();
    }
    if (byte == BOX_ALL_OFF) {
        cli();
        cut_now(BOX_OFF_ALL_OFF);
        sei();
    }
    const uint8_t head = rx_head;
    const uint8_t next = (uint8_t)((head + 1) & (RX_SIZE - 1));
    if (next == rx_tail) {
        cli();
        rx_lost |= BOX_LOST_RING_FULL;
        sei();
        return;
    }
    rx_ring[head] = byte;
    rx_head = next;
}

/* Reads the receiver's status (its error bits describe the byte in UDR0, so first) and the
 * byte, which ends the interrupt's request, switches interrupts on and hands both to rx_take()
 * with every register a C function may change saved. 20 cycles with interrupts off. The receive
 * interrupt itself stays off until rx_take() has queued the byte: other interrupts may hold
 * rx_take() up (a burst of STEP pulses owed), and a second byte taken meanwhile would be queued
 * before the first. A byte the receiver's second buffer kept meanwhile is taken next, before
 * the interrupt ends. */
ISR(USART_RX_vect, ISR_NAKED) {
    __asm__ __volatile__(
        "push r24\n\t"
        "in r24, __SREG__\n\t"
        "push r24\n\t"
        "push r22\n\t"
        "lds r24, %[status]\n\t"
        "lds r22, %[data]\n\t"
        "push r25\n\t"
        "lds r25, %[control]\n\t"
        "andi r25, ~(1 << %[receive_bit])\n\t"
        "sts %[control], r25\n\t"
        "sei\n\t"
        "push r0\n\t"
        "push r1\n\t"
        "clr r1\n\t"
        "push r18\n\t"
        "push r19\n\t"
        "push r20\n\t"
        "push r21\n\t"
        "push r23\n\t"
        "push r26\n\t"
        "push r27\n\t"
        "push r30\n\t"
        "push r31\n\t"
        "1:\n\t"
        "call rx_take\n\t"
        "cli\n\t"
        "lds r24, %[status]\n\t" /* another byte came meanwhile: taken the same way */
        "sbrs r24, %[complete_bit]\n\t"
        "rjmp 2f\n\t"
        "lds r22, %[data]\n\t"
        "sei\n\t"
        "rjmp 1b\n\t"
        "2:\n\t"
        "pop r31\n\t"
        "pop r30\n\t"
        "pop r27\n\t"
        "pop r26\n\t"
        "pop r23\n\t"
        "pop r21\n\t"
        "pop r20\n\t"
        "pop r19\n\t"
        "pop r18\n\t"
        "pop r1\n\t"
        "pop r0\n\t"
        "lds r25, %[control]\n\t"
        "ori r25, (1 << %[receive_bit])\n\t"
        "sts %[control], r25\n\t"
        "pop r25\n\t"
        "pop r22\n\t"
        "pop r24\n\t"
        "out __SREG__, r24\n\t" /* interrupts off again, as when this began; reti ends that */
        "pop r24\n\t"
        "reti\n\t" ::[status] "i"(&UCSR0A),
        [data] "i"(&UDR0), [control] "i"(&UCSR0B), [receive_bit] "n"(RXCIE0), [complete_bit] "n"(RXC0));
}

EMPTY_INTERRUPT(TIMER2_COMPA_vect);

/* The transmitter can take a byte: wake the main loop, which sends it. */
ISR(USART_UDRE_vect) {
    UCSR0B &= (uint8_t)~_BV(UDRIE0);
}

static uint32_t ticks_now(void) {
    const uint8_t sreg = SREG;
    cli(); /* a 16-bit read goes through a register the interrupts could use */
    const uint16_t low = TCNT1;
    SREG = sreg;
    ticks_last += (uint16_t)(low - (uint16_t)ticks_last);
    return ticks_last;
}

/* The port values that put a step's coil byte on the lines. In the STEP/DIR mode the pulses
 * carry the step, and a step's moment only enables the drivers for a step that moves. Interrupts
 * off: the pulse interrupt changes the ports too. */
static uint8_t portd_for(uint8_t coils) {
    if (output_mode != BOX_MODE_PHASES) {
        return PORTD;
    }
    return (uint8_t)((PORTD & (uint8_t)~DATA_D_MASK) | (uint8_t)(coils << 2));
}

static uint8_t portb_for(uint8_t coils) {
    if (output_mode == BOX_MODE_STEP_DIR) {
        return step_dir_enable_for(coils, PORTB);
    }
    if (output_mode != BOX_MODE_PHASES) {
        return PORTB;
    }
    return (uint8_t)((PORTB & (uint8_t)~DATA_B_MASK) | (uint8_t)(coils >> 6));
}

/* Coils off in the mode's own terms: the phase lines low, or the drivers disabled (ENABLE
 * high). Before a mode is named the lines are inputs, and stay so. Interrupts off. */
static void lines_off_now(void) {
    if (output_mode == BOX_MODE_STEP_DIR) {
        step_dir_lines_off();
        return;
    }
    PORTD &= (uint8_t)~DATA_D_MASK;
    PORTB &= (uint8_t)~DATA_B_MASK;
}

/* Every output line an input, with no pull-up: what a reset leaves, and the way from one mode to
 * the other. Interrupts off. */
static void release_lines(void) {
    DDRD &= (uint8_t)~DATA_D_MASK;
    DDRB &= (uint8_t)~DATA_B_MASK;
    PORTD &= (uint8_t)~DATA_D_MASK;
    PORTB &= (uint8_t)~DATA_B_MASK;
}

/* Every line off at once, from an interrupt or with interrupts off (in the mode's own terms:
 * ENABLE high for STEP/DIR drivers), nothing armed; the main loop halts the box when it next
 * looks. An emergency stop's reason outranks the others: it also holds the lines. */
static void cut_now(uint8_t reason) {
    lines_off_now();
    TIMSK1 &= (uint8_t)~_BV(OCIE1A);
    armed = 0;
    if (cut_reason == BOX_OFF_NONE || reason == BOX_OFF_EMERGENCY_STOP) {
        cut_reason = reason;
    }
}

/* A wire break or an emergency stop, from the pin-change interrupt: cut, and the lines left to
 * the wiring's resistors (pull-downs on the phases, the pull-up on ENABLE), so that no write of
 * a port can drive them on again until the host names the machine afresh. */
void box_cut_lines(uint8_t reason) {
    cut_now(reason);
    release_lines();
}

uint16_t box_steps_played_now(void) {
    return (uint16_t)((consumed + fired + played_uncounted) & 0x0FFF);
}

static void tx_put(uint8_t byte) {
    if (tx_size < TX_SIZE) {
        tx_ring[(uint8_t)(tx_head + tx_size) % TX_SIZE] = byte;
        ++tx_size;
    }
}

static uint8_t send_frame(uint8_t type, const uint8_t* values, uint8_t count) {
    uint8_t frame[BOX_MAX_CHARS + 3];
    const uint8_t n = box_encode_frame(type, values, count, frame);
    if (tx_size + n > TX_SIZE) {
        return 0; /* a host that does not read loses reports, never steps */
    }
    for (uint8_t i = 0; i < n; ++i) {
        tx_put(frame[i]);
    }
    return 1;
}

static void tx_poll(void) {
    if (tx_size > 0 && (UCSR0A & _BV(UDRE0))) {
        UDR0 = tx_ring[tx_head];
        tx_head = (uint8_t)((tx_head + 1) % TX_SIZE);
        --tx_size;
    }
}

static uint8_t status_flags(void) {
    uint8_t flags = 0;
    if (PINB & _BV(STATUS_BIT)) {
        flags |= BOX_FLAG_NO_MACHINE;
    }
    /* STEP/DIR drivers stay enabled after a 0 until the pulses before it are out. */
    if (lines != 0 || (output_mode == BOX_MODE_STEP_DIR && step_dir_drivers_on())) {
        flags |= BOX_FLAG_LINES_ON;
    }
    if (halted) {
        flags |= BOX_FLAG_HALTED;
    }
    const uint8_t active = inputs_active();
    if (active & BOX_INPUT_TURN_SENSOR) {
        flags |= BOX_FLAG_SENSOR_ACTIVE;
    }
    if (active & BOX_INPUT_WIRE_SWITCH) {
        flags |= BOX_FLAG_WIRE_SLACK;
    }
    if (active & BOX_INPUT_EMERGENCY_STOP) {
        flags |= BOX_FLAG_STOP_OPEN;
    }
    return flags;
}

static void send_error(uint8_t code, uint8_t detail) {
    const uint8_t values[2] = {code, (uint8_t)(detail & 0x3F)};
    send_frame(BOX_ERROR, values, 2);
}

/* Every line off now, the queue dropped. */
static void all_off(uint8_t reason) {
    cli();
    cut_reason = BOX_OFF_NONE;
    TIMSK1 &= (uint8_t)~_BV(OCIE1A);
    const uint8_t was_fired = fired;
    armed = 0;
    fired = 0;
    lines_off_now();
    /* Only the steps that reached the lines are counted: a host that continues after its own
     * stop learns from the count which of its steps never did, and sends them again. A step the
     * timer has just played but the main loop has not yet counted did reach them. A halted box
     * takes no steps, so the credits the dropped ones held matter no more. */
    if (was_fired) {
        consumed = (uint16_t)((consumed + 1) & 0x0FFF);
        played_unsent = 1;
    }
    sei();
    if (output_mode == BOX_MODE_STEP_DIR) {
        step_dir_armed_ended(was_fired);
    }
    lines = 0;
    queue_size = 0;
    awaited = consumed; /* the dropped steps were never taken */
    resend_wanted = 0;
    off_reason = reason;
}

static void halt(uint8_t reason) {
    all_off(reason);
    halted = 1;
    halted_reported = 0;
}

/* The time a STEP/DIR step's pulses may take: until the next step is due if it is queued already.
 * A step that a 0 follows at once (a pause, a wind's end) has its pulses spaced as when running,
 * over a wait like its own; one whose next step has not come yet, over three quarters of its own
 * wait (a start ramp shortens each wait by less than that). */
static uint32_t pulse_span_ticks(void) {
    const struct step* head = &queue[queue_head];
    if (queue_size >= 2) {
        const struct step* next = &queue[(uint8_t)(queue_head + 1) % BOX_QUEUE_CAPACITY];
        if (!next->start && next->delay_ticks > 0) {
            return next->delay_ticks;
        }
        if (!next->start && next->coils == 0) {
            return head->delay_ticks;
        }
    }
    return head->delay_ticks - head->delay_ticks / 4;
}

static void step_played(uint32_t when) {
    if (output_mode == BOX_MODE_STEP_DIR) {
        step_dir_play(queue[queue_head].coils, when, pulse_span_ticks());
    }
    lines = queue[queue_head].coils;
    last_due = when;
    queue_head = (uint8_t)((queue_head + 1) % BOX_QUEUE_CAPACITY);
    --queue_size;
    cli();
    consumed = (uint16_t)((consumed + 1) & 0x0FFF);
    played_uncounted = 0;
    /* A cut that came while this step was being taken on: whatever turned a line on since is
     * switched off again before the main loop halts. */
    if (cut_reason != BOX_OFF_NONE) {
        lines_off_now();
    }
    sei();
    played_unsent = 1;
}

/* Plays the step whose lines are d and b at due, or at once if due has passed; interrupts must
 * be off. Waits at most ARM_MARGIN_TICKS. A step that has a wait of its own (timed) and plays
 * more than LATE_TICKS after its due time is counted late; one meant to follow at once is not.
 * Returns 0 without playing if an all-off came first: the lines must then stay off. */
static uint8_t play_now(uint8_t d, uint8_t b, uint32_t due, uint8_t timed, uint32_t* played_at) {
    uint32_t now = ticks_now();
    while ((int32_t)(now - due) < 0) {
        now = ticks_now();
    }
    if (cut_reason != BOX_OFF_NONE) {
        return 0;
    }
    PORTD = d;
    PORTB = b;
    played_uncounted = 1;
    if (timed && (int32_t)(now - due) > (int32_t)LATE_TICKS) {
        ++late_count;
    }
    *played_at = now;
    return 1;
}

/* A compare armed for a moment the counter has reached, or reaches within the margin (the arming
 * came late, or a simulator saw a timer register written near the match), may not match for a
 * whole wrap (262 ms), a coil held on all that time: such a step plays now, on its tick if that
 * is still to come. One that reaches the lines after its tick is late, and the next counts from
 * the tick it played on, as after any late step: a wait is never cut short to catch up. */
static void catch_late_compare(int32_t ahead_below) {
    /* A first look with interrupts on: the compare must not wait for this look. */
    if (!armed || fired || (int32_t)(armed_due - ticks_now()) >= ahead_below) {
        return;
    }
    cli();
    if (armed && !fired && (int32_t)(armed_due - ticks_now()) < ahead_below) {
        TIMSK1 &= (uint8_t)~_BV(OCIE1A);
        TIFR1 = _BV(OCF1A);
        armed = 0;
        uint32_t played_at = 0;
        if (play_now(armed_portd, armed_portb, armed_due, 1, &played_at)) {
            armed_due = played_at; /* its tick, or the later one it reached the lines on */
            fired = 1;
            played_uncounted = 0; /* counted as fired */
        }
    }
    sei();
}

/* Arms the timer for the head of the queue, or plays it now if it is due (or late). */
static void schedule(void) {
    /* Both flags at one moment: a step that fires between two separate looks would be seen as
     * not armed before it is seen as played, and be armed again and counted twice. */
    cli();
    const uint8_t was_fired = fired;
    const uint8_t still_armed = armed;
    if (cut_reason != BOX_OFF_NONE) {
        sei();
        return; /* the step that fired is counted by the halt */
    }
    fired = 0;
    played_uncounted = was_fired;
    sei();
    if (was_fired) {
        step_played(armed_due);
    } else {
        /* A match missed for any reason plays at the next turn (at most a wake-up late). Only
         * one that should have fired already: a match still to come is left to the compare,
         * since every write to the timer's registers costs a simulated chip its tick's phase. */
        catch_late_compare(-(int32_t)LATE_TICKS);
    }
    const uint32_t now = ticks_now();
    if (queue_size == 0) {
        if ((int32_t)(now - last_due) > (int32_t)STALE_TICKS) {
            last_due = now - STALE_TICKS;
        }
        return;
    }
    if (still_armed && output_mode == BOX_MODE_STEP_DIR) {
        /* The step after it may have come meanwhile, and with it the exact wait to spread over. */
        step_dir_prepare(queue[queue_head].coils, pulse_span_ticks());
    }
    if (still_armed || cut_reason != BOX_OFF_NONE) {
        return;
    }
    const struct step* head = &queue[queue_head];
    const uint32_t due = (head->start ? head->arrival : last_due) + head->delay_ticks;
    const int32_t ahead = (int32_t)(due - now);
    if (ahead > (int32_t)ARM_RANGE_TICKS) {
        return;
    }
    uint8_t skipping_axis = 0;
    if (output_mode == BOX_MODE_STEP_DIR && !step_dir_follows(head->coils, &skipping_axis)) {
        /* A change of phase no motor could follow: the stream is broken, as after a bad frame. */
        halt(BOX_OFF_BAD_FRAME);
        send_error(BOX_ERROR_PHASE, skipping_axis);
        halted_reported = 1;
        return;
    }
    if (output_mode == BOX_MODE_STEP_DIR) {
        /* Worked out and handed to the pulse interrupt before the compare is armed, so that the
         * step's first pulse is ready for its tick. */
        step_dir_prepare(head->coils, pulse_span_ticks());
        if (ahead >= ARM_MARGIN_TICKS) {
            step_dir_stage(due);
        }
    }
    /* The port values with interrupts off: the STEP/DIR pulses change the ports too. */
    cli();
    const uint8_t d = portd_for(head->coils);
    const uint8_t b = portb_for(head->coils);
    if (ahead >= ARM_MARGIN_TICKS) {
        armed_portd = d;
        armed_portb = b;
        armed_due = due;
        OCR1A = (uint16_t)due;
        TIFR1 = _BV(OCF1A);
        TIMSK1 |= _BV(OCIE1A);
        armed = 1;
        sei();
        catch_late_compare(ARM_MARGIN_TICKS); /* the arming itself may have come too late */
        return;
    }
    uint32_t when = 0;
    const uint8_t played = play_now(d, b, due, head->delay_ticks >= ARM_MARGIN_TICKS, &when);
    sei();
    if (!played) {
        return;
    }
    /* The next counts from the tick this one reached the lines on: its due tick when on time,
     * a later one when late, never the missed moment (no catch-up burst). The look at the clock
     * above is no guide: the work between it and the lines takes some 200 cycles, three ticks.
     * A step straight after the one before (a pause's 0, the last 0 of a wind) leaves the times
     * of the steps after it. */
    if (head->delay_ticks == 0 && !head->start) {
        when = due;
    }
    step_played(when);
}

static void note_loss(void);

static void queue_step(const uint8_t* values, uint8_t start, uint32_t arrival) {
    if (inputs_stop_held()) {
        /* Whatever the host sends, nothing plays while the emergency stop is open. */
        if (!halted_reported) {
            send_error(BOX_ERROR_STOPPED, 0);
            halted_reported = 1;
        }
        return;
    }
    if (halted) {
        if (!halted_reported) {
            send_error(BOX_ERROR_HALTED, 0);
            halted_reported = 1;
        }
        return;
    }
    if (output_mode == BOX_MODE_NONE) {
        /* The lines are inputs until the host says what they drive. */
        if (!no_mode_reported) {
            send_error(BOX_ERROR_NO_MODE, 0);
            no_mode_reported = 1;
        }
        return;
    }
    const uint16_t number = box_step_number(values);
    if (number != awaited) {
        if (!box_number_is_behind(number, awaited)) {
            note_loss(); /* one before it was lost on the way: this one must wait its turn */
        }
        /* One behind was taken already (a repeat on the wire, or sent again): once is enough. */
        return;
    }
    resend_wanted = 0;
    if (queue_size == BOX_QUEUE_CAPACITY) {
        /* The host overran its credits: the stream is broken, so stop rather than skip a step. */
        halt(BOX_OFF_BAD_FRAME);
        send_error(BOX_ERROR_QUEUE_FULL, 0);
        halted_reported = 1;
        return;
    }
    struct step* slot = &queue[(uint8_t)(queue_head + queue_size) % BOX_QUEUE_CAPACITY];
    slot->coils = box_step_coils(values);
    slot->delay_ticks = box_step_delay(values);
    slot->start = start;
    slot->arrival = arrival;
    ++queue_size;
    awaited = (uint16_t)((awaited + 1) & 0x0FFF);
    off_reason = BOX_OFF_NONE;
}

/* Twice: a request the wire damages on its way back costs no waiting for the next, and the host
 * takes a second copy that follows at once for the same request. */
static void send_resend_request(uint32_t now) {
    resend_asked_at = now;
    uint8_t values[2];
    box_pack12(awaited, values);
    send_frame(BOX_RESEND, values, 2);
    send_frame(BOX_RESEND, values, 2);
}

/* A request that follows something lost or damaged since the one before. A link that stays bad
 * gives such evidence for BOX_RESEND_TRIES requests in a row, and the box halts, lines off. */
static void count_and_ask(uint32_t now) {
    if (resend_asks == BOX_RESEND_TRIES) {
        halt(BOX_OFF_BAD_FRAME);
        send_error(BOX_ERROR_LINK_BAD, 0);
        halted_reported = 1;
        return;
    }
    ++resend_asks;
    resend_counted_at = now;
    resend_evidence = 0;
    resend_quiet_asks = 0;
    send_resend_request(now);
}

/* Something was lost or damaged on the way in: ask for the steps again from the one awaited, at
 * once the first time, then at the main loop's next look once BOX_RESEND_REPEAT_MS have passed.
 * A halted box takes no steps and asks for none. */
static void note_loss(void) {
    if (halted) {
        return;
    }
    const uint32_t now = ticks_now();
    if (resend_wanted &&
        (int32_t)(now - resend_asked_at) < (int32_t)BOX_RESEND_REPEAT_MS * (int32_t)TICKS_PER_MS) {
        resend_evidence = 1;
        return;
    }
    if (!resend_wanted || (int32_t)(now - resend_counted_at) > (int32_t)RESEND_FORGET_TICKS) {
        /* The first loss, or one long after the last: no sign of a link gone bad. */
        resend_asks = 0;
    }
    resend_wanted = 1;
    count_and_ask(now);
}

/* While the step asked for has not come, the request is repeated: counted if more came damaged
 * meanwhile, and otherwise (the request itself may have been lost on its way, or the host is
 * slow) only a few times, and not counted: a slow host is no bad link. */
static void check_resend(void) {
    if (!resend_wanted || halted) {
        return;
    }
    const uint32_t now = ticks_now();
    if ((int32_t)(now - resend_asked_at) < (int32_t)BOX_RESEND_REPEAT_MS * (int32_t)TICKS_PER_MS) {
        return;
    }
    if (resend_evidence) {
        count_and_ask(now);
    } else if (resend_quiet_asks < BOX_RESEND_TRIES) {
        ++resend_quiet_asks;
        send_resend_request(now);
    }
}

static void send_hello_reply(void) {
    uint8_t values[10];
    values[0] = BOX_FIRMWARE_MAJOR;
    values[1] = BOX_FIRMWARE_MINOR;
    values[2] = BOX_PROTOCOL_VERSION;
    box_pack12(BOX_QUEUE_CAPACITY, &values[3]);
    values[5] = BOX_TICK_US;
    box_pack12(BOX_WATCHDOG_MS, &values[6]);
    values[8] = status_flags();
    values[9] = off_reason;
    send_frame(BOX_HELLO_REPLY, values, 10);
}

static void send_status_reply(void) {
    uint8_t values[8];
    values[0] = status_flags();
    values[1] = off_reason;
    box_pack12(consumed, &values[2]);
    box_pack12(queue_size, &values[4]);
    box_pack12((uint16_t)(late_count & 0x0FFF), &values[6]);
    send_frame(BOX_STATUS_REPLY, values, 8);
}

static void send_machine_reply(void) {
    uint8_t values[5];
    values[0] = output_mode;
    box_pack12((uint16_t)(BOX_PULSE_RATE_ONE_AXIS / 100), &values[1]);
    box_pack12((uint16_t)(BOX_PULSE_RATE_BOTH_AXES / 100), &values[3]);
    send_frame(BOX_MACHINE_REPLY, values, 5);
}

static void send_inputs_reply(void) {
    const uint8_t values[4] = {inputs_fitted(), inputs_active_high(), inputs_active(),
                               inputs_next_report_number()};
    send_frame(BOX_INPUTS_REPLY, values, 4);
}

static void refuse_machine(uint8_t detail) {
    halt(off_reason == BOX_OFF_NONE ? BOX_OFF_BAD_FRAME : off_reason);
    halted_reported = 1;
    send_error(BOX_ERROR_MACHINE, detail);
}

/* The host names what the lines drive, or no mode to give them back to the wiring's resistors.
 * Whatever was queued or on is dropped and switched off first; a change of mode passes through
 * every line an input, so no line ever drives the level the other mode meant. */
static void choose_mode(uint8_t mode, uint8_t reversed) {
    if (mode != BOX_MODE_NONE && mode != BOX_MODE_PHASES && mode != BOX_MODE_STEP_DIR) {
        refuse_machine(0x3F);
        return;
    }
    if (mode == BOX_MODE_STEP_DIR && !step_dir_ready()) {
        refuse_machine(0x3F);
        return;
    }
    all_off(off_reason);
    cli();
    if (mode != output_mode) {
        release_lines();
        output_mode = BOX_MODE_NONE;
        step_dir_forget();
    }
    if (mode == BOX_MODE_PHASES) {
        PORTD &= (uint8_t)~DATA_D_MASK;
        PORTB &= (uint8_t)~DATA_B_MASK;
        DDRD |= DATA_D_MASK;
        DDRB |= DATA_B_MASK;
    } else if (mode == BOX_MODE_STEP_DIR) {
        step_dir_set_reversed(reversed);
        step_dir_take_lines();
    }
    output_mode = mode;
    if (inputs_stop_held()) {
        release_lines(); /* the emergency stop holds them to the wiring's resistors */
    }
    sei();
    send_machine_reply();
}

static void handle_frame(uint32_t arrival) {
    switch (reader.type) {
        case BOX_HELLO:
            if (reader.values[0] != BOX_PROTOCOL_VERSION) {
                /* The reply says which version this box speaks; steps stay refused. */
                halt(off_reason == BOX_OFF_NONE ? BOX_OFF_BAD_FRAME : off_reason);
                halted_reported = 1;
                send_error(BOX_ERROR_VERSION, reader.values[0]);
                send_hello_reply();
                return;
            }
            /* A new session: nothing queued, nothing on, counts from 0; still halted while the
             * emergency stop is open. */
            all_off(off_reason);
            halted = inputs_stop_held() ? 1 : 0;
            halted_reported = 0;
            cli();
            consumed = 0;
            sei();
            awaited = 0;
            resend_wanted = 0;
            late_count = 0;
            played_unsent = 0;
            notice_due = 0;
            no_mode_reported = 0;
            send_hello_reply();
            return;
        case BOX_STEP:
        case BOX_STEP_START:
            queue_step(reader.values, reader.type == BOX_STEP_START, arrival);
            return;
        case BOX_STATUS:
            send_status_reply();
            return;
        case BOX_MACHINE:
            choose_mode(reader.values[0], reader.values[1]);
            return;
        case BOX_INPUTS:
            inputs_configure(reader.values[0], reader.values[1]);
            send_inputs_reply();
            return;
        case BOX_AXIS: {
            const uint8_t axis = reader.values[0];
            const uint32_t numerator = box_axis_numerator(reader.values);
            const uint32_t denominator = box_axis_denominator(reader.values);
            if (!step_dir_ratio_usable(axis, numerator, denominator)) {
                refuse_machine(axis);
                return;
            }
            if (!step_dir_ratio_is(axis, numerator, denominator)) {
                /* A new ratio starts the axis afresh: nothing of the old one may still play. */
                all_off(off_reason);
                step_dir_set_ratio(axis, numerator, denominator);
            }
            return;
        }
        default:
            /* A reply type sent to the box: not a command. */
            halt(BOX_OFF_BAD_FRAME);
            send_error(BOX_ERROR_UNKNOWN, reader.type);
            halted_reported = 1;
            return;
    }
}

static void receive(uint8_t byte) {
    const uint32_t now = ticks_now();
    last_host_byte = now;
    if (notice_due) {
        const uint8_t values[3] = {off_reason, (uint8_t)(notice_silence_ms & 0x3F),
                                   (uint8_t)((notice_silence_ms >> 6) & 0x3F)};
        send_frame(BOX_LINES_OFF, values, 3);
        notice_due = 0;
    }
    uint8_t code = 0;
    uint8_t detail = 0;
    switch (box_reader_feed(&reader, byte, &code, &detail)) {
        case BOX_READ_MORE:
            return;
        case BOX_READ_FRAME:
            handle_frame(now);
            return;
        case BOX_READ_SINGLE:
            if (detail == BOX_ALL_OFF) {
                halt(BOX_OFF_ALL_OFF);
                halted_reported = 1; /* a dying host wants no reports */
            } else if (detail != BOX_KEEP_ALIVE) {
                /* A frame's first byte damaged into a command: that frame is lost. */
                send_error(BOX_ERROR_STRAY, detail);
                note_loss();
            }
            return;
        case BOX_READ_ERROR:
            /* Damaged on the wire: acted on never, said, and asked for again. Noise between frames
             * may be what is left of a frame whose first byte was hit. */
            send_error(code, detail);
            note_loss();
            return;
    }
}

/* The host's silence: while a line is on or a step is queued, a host that has said nothing for
 * longer than BOX_WATCHDOG_MS is taken for dead (program killed, cable pulled, PC frozen). */
static void check_host_silence(void) {
    if (lines == 0 && queue_size == 0) {
        return;
    }
    const int32_t silence = (int32_t)(ticks_now() - last_host_byte);
    if (silence <= (int32_t)BOX_WATCHDOG_MS * (int32_t)TICKS_PER_MS) {
        return;
    }
    halt(BOX_OFF_WATCHDOG);
    notice_due = 1;
    notice_silence_ms = (uint16_t)((uint32_t)silence / TICKS_PER_MS);
    if (notice_silence_ms > 0x0FFF) {
        notice_silence_ms = 0x0FFF;
    }
}

/* What the receive interrupt saw go wrong: bytes lost or damaged on the link. Reported, and the
 * steps asked for again from the one awaited. */
static void check_receiver(void) {
    cli();
    const uint8_t lost = rx_lost;
    rx_lost = 0;
    const uint8_t off = cut_reason;
    sei();
    if (off == BOX_OFF_ALL_OFF) {
        /* Its byte found the ring full; the interrupt has switched the lines off already. */
        halt(BOX_OFF_ALL_OFF);
        halted_reported = 1;
        box_reader_reset(&reader);
    } else if (off != BOX_OFF_NONE) {
        /* A wire break or an emergency stop: the input report tells the host. */
        halt(off);
    }
    if (lost) {
        /* The frame the lost byte belonged to is refused as a whole, and asked for again. */
        send_error(BOX_ERROR_LOST, lost);
        box_reader_reset(&reader);
        note_loss();
    }
}

/* The inputs' reports, oldest first, each once the transmit ring has room for it. */
static void report_inputs(void) {
    uint8_t values[BOX_MAX_CHARS];
    while (inputs_report(values)) {
        if (!send_frame(BOX_INPUT_REPORT, values, 7)) {
            return;
        }
        inputs_report_sent();
    }
}

static void report_played(void) {
    /* One report carries every step played since the last, so reports never crowd the link. */
    if (played_unsent && tx_size == 0) {
        uint8_t values[2];
        box_pack12(consumed, values);
        send_frame(BOX_PLAYED, values, 2);
        played_unsent = 0;
    }
}

/* Sleeps until a byte arrives, a step plays, a byte can be sent or the watchdogs want a look.
 * Nothing is lost by sleeping: every source of work raises an interrupt, and interrupts are
 * enabled by the instruction just before the sleep, which runs before any of them is taken. */
static void sleep_until_needed(void) {
    cli();
    if (rx_tail != rx_head || fired || cut_reason != BOX_OFF_NONE ||
        (inputs_busy && inputs_want_look())) {
        sei();
        return;
    }
    if (tx_size > 0) {
        UCSR0B |= _BV(UDRIE0);
    }
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
}

/* Runs before main, as boot loaders require: after a reset by the watchdog the watchdog stays
 * on with its shortest timeout, and would reset the chip again before main could switch it off. */
void watchdog_off_at_reset(void) __attribute__((naked, used, section(".init3")));
void watchdog_off_at_reset(void) {
    reset_cause = MCUSR;
    MCUSR = 0;
    wdt_disable();
}

int main(void) {
    /* Every line an input until the host names the mode; the status line with its pull-up. */
    release_lines();
    PORTB |= _BV(STATUS_BIT);
    DDRB &= (uint8_t)~_BV(STATUS_BIT);
    inputs_init();
    if (reset_cause & _BV(WDRF)) {
        off_reason = BOX_OFF_HUNG;
    }
    /* A main loop that stops (it turns at least every 10 ms) resets the chip, and a reset leaves
     * every line an input, held by the wiring's resistors in the safe state. */
    wdt_enable(WDTO_120MS);

    UCSR0A = _BV(U2X0);
    UBRR0 = (uint16_t)((F_CPU / (8UL * BOX_BAUD)) - 1);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);

    TCCR1A = 0;
    TCCR1B = _BV(CS11) | _BV(CS10); /* clk/64: 4 us ticks at 16 MHz */
    TIMSK1 = 0;
    TCCR2A = _BV(WGM21); /* clear on compare: a wake-up every WAKE_TIMER_TOP + 1 counts */
    OCR2A = WAKE_TIMER_TOP;
    TCCR2B = _BV(CS22) | _BV(CS21) | _BV(CS20);
    TIMSK2 = _BV(OCIE2A);
    set_sleep_mode(SLEEP_MODE_IDLE);

    box_reader_reset(&reader);
    sei();
    last_host_byte = ticks_now();
    last_due = last_host_byte;

    for (;;) {
        wdt_reset();
        while (rx_tail != rx_head) {
            const uint8_t byte = rx_ring[rx_tail];
            rx_tail = (uint8_t)((rx_tail + 1) & (RX_SIZE - 1));
            receive(byte);
        }
        if (inputs_busy) {
            inputs_poll();
        }
        check_receiver();
        check_resend();
        schedule();
        check_host_silence();
        if (inputs_busy) {
            report_inputs();
        }
        report_played();
        tx_poll();
        sleep_until_needed();
    }
}
