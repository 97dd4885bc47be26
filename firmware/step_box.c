/* The USB step box: an ATmega328P at 16 MHz (Arduino Uno or Nano) standing in for a PC's
 * parallel port. It drives the winder's eight coil lines from a queue of (byte, delay) steps,
 * each played by Timer1's compare match at its due time, and reads the machine's status line.
 *
 * Pins, chosen so that DB-25 pin n goes to Arduino pin Dn for n = 2 to 10:
 *   data 0..5  PD2..PD7  (D2..D7)      DB-25 pins 2..7
 *   data 6..7  PB0..PB1  (D8, D9)      DB-25 pins 8, 9
 *   status     PB2       (D10), input with pull-up: high means no powered machine (DB-25 pin 10)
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
 * the queue and keeps the watchdog, then sleeps until something happens. The compare interrupt
 * only copies two precomputed bytes to the ports; the other interrupts only wake the main loop,
 * and are short enough (under 30 cycles) that a step still changes its lines within its tick.
 */
#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>
#include <stdint.h>

#include "box_protocol.h"
#include "step_dir_output.h"

#define DATA_D_MASK 0xFCu /* PD2..PD7: data 0..5 */
#define DATA_B_MASK 0x03u /* PB0..PB1: data 6..7 */
#define STATUS_BIT PB2

/* Steps nearer than this are played by the main loop, which waits for the tick itself: a
 * compare value the counter has already passed would fire only after a whole wrap. */
#define ARM_MARGIN_TICKS 3
/* Only due times within half the counter's range are armed; later ones wait for a later turn of
 * the main loop. */
#define ARM_RANGE_TICKS 0x7FFFu

#define TICKS_PER_MS (1000u / BOX_TICK_US)
/* How long the main loop sleeps at most: while a byte waits to be sent, about one byte's time on
 * the wire (the transmitter holds two); otherwise often enough for the watchdog. */
#define TX_WAKE_TICKS 22
#define IDLE_WAKE_TICKS (10u * TICKS_PER_MS)

struct step {
    uint8_t coils;
    uint8_t start; /* the delay counts from arrival, not from the previous due time */
    uint32_t delay_ticks;
    uint32_t arrival;
};

static struct step queue[BOX_QUEUE_CAPACITY];
static uint8_t queue_head;
static uint8_t queue_size;

/* Time: Timer1 counts 4 us ticks; its overflows extend it to 32 bits. */
static volatile uint16_t ticks_high;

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
static uint16_t consumed;     /* steps played since the hello, modulo 4096 */
static uint16_t late_count;   /* steps that reached the head after their due time */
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

ISR(TIMER1_OVF_vect) {
    ++ticks_high;
}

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

/* Received bytes, for the main loop. The link carries at most one byte per 87 us, and the main
 * loop empties the ring far faster than that. */
#define RX_SIZE 32
static volatile uint8_t rx_ring[RX_SIZE];
static volatile uint8_t rx_head;
static uint8_t rx_tail;

ISR(USART_RX_vect) {
    const uint8_t byte = UDR0;
    const uint8_t head = rx_head;
    rx_ring[head] = byte;
    rx_head = (uint8_t)((head + 1) & (RX_SIZE - 1));
}

EMPTY_INTERRUPT(TIMER1_COMPB_vect);

static uint32_t ticks_now(void) {
    const uint8_t sreg = SREG;
    cli();
    uint16_t low = TCNT1;
    uint16_t high = ticks_high;
    /* An overflow that happened since interrupts went off is not counted yet. */
    if ((TIFR1 & _BV(TOV1)) && low < 0x8000u) {
        ++high;
    }
    SREG = sreg;
    return ((uint32_t)high << 16) | low;
}

/* The port values that put a step's coil byte on the lines. In the STEP/DIR mode the pulses
 * carry the step and a step's moment changes no line by itself. Interrupts off: the pulse
 * interrupt changes the ports too. */
static uint8_t portd_for(uint8_t coils) {
    if (output_mode != BOX_MODE_PHASES) {
        return PORTD;
    }
    return (uint8_t)((PORTD & (uint8_t)~DATA_D_MASK) | (uint8_t)(coils << 2));
}

static uint8_t portb_for(uint8_t coils) {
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

static void tx_put(uint8_t byte) {
    if (tx_size < TX_SIZE) {
        tx_ring[(uint8_t)(tx_head + tx_size) % TX_SIZE] = byte;
        ++tx_size;
    }
}

static void send_frame(uint8_t type, const uint8_t* values, uint8_t count) {
    uint8_t frame[BOX_MAX_CHARS + 3];
    const uint8_t n = box_encode_frame(type, values, count, frame);
    if (tx_size + n > TX_SIZE) {
        return; /* a host that does not read loses reports, never steps */
    }
    for (uint8_t i = 0; i < n; ++i) {
        tx_put(frame[i]);
    }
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
    if (lines != 0) {
        flags |= BOX_FLAG_LINES_ON;
    }
    if (halted) {
        flags |= BOX_FLAG_HALTED;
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
    TIMSK1 &= (uint8_t)~_BV(OCIE1A);
    const uint8_t was_fired = fired;
    armed = 0;
    fired = 0;
    lines_off_now();
    sei();
    lines = 0;
    /* Only the steps that reached the lines are counted: a host that continues after its own
     * stop learns from the count which of its steps never did, and sends them again. A step the
     * timer has just played but the main loop has not yet counted did reach them. A halted box
     * takes no steps, so the credits the dropped ones held matter no more. */
    if (was_fired) {
        consumed = (uint16_t)((consumed + 1) & 0x0FFF);
        played_unsent = 1;
    }
    queue_size = 0;
    off_reason = reason;
}

static void halt(uint8_t reason) {
    all_off(reason);
    halted = 1;
    halted_reported = 0;
}

/* The time a STEP/DIR step's pulses may take: until the next step is due if it is queued already,
 * else three quarters of its own wait (a start ramp shortens each wait by less than that). */
static uint32_t pulse_span_ticks(void) {
    const struct step* head = &queue[queue_head];
    if (queue_size >= 2) {
        const struct step* next = &queue[(uint8_t)(queue_head + 1) % BOX_QUEUE_CAPACITY];
        if (!next->start && next->delay_ticks > 0) {
            return next->delay_ticks;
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
    consumed = (uint16_t)((consumed + 1) & 0x0FFF);
    played_unsent = 1;
}

/* Arms the timer for the head of the queue, or plays it now if it is due (or late). */
static void schedule(void) {
    /* Both flags at one moment: a step that fires between two separate looks would be seen as
     * not armed before it is seen as played, and be armed again and counted twice. */
    cli();
    const uint8_t was_fired = fired;
    const uint8_t still_armed = armed;
    fired = 0;
    sei();
    if (was_fired) {
        step_played(armed_due);
    }
    if (still_armed && output_mode == BOX_MODE_STEP_DIR) {
        /* The step after it may have come meanwhile, and with it the exact wait to spread over. */
        step_dir_prepare(queue[queue_head].coils, pulse_span_ticks());
    }
    if (still_armed || queue_size == 0) {
        return;
    }
    const struct step* head = &queue[queue_head];
    const uint32_t due = (head->start ? head->arrival : last_due) + head->delay_ticks;
    const uint32_t now = ticks_now();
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
    /* The margin is looked at again with interrupts off: an interrupt taken since `now` was
     * read (the STEP/DIR pulses' among them) may have used it up, and a compare value the
     * counter has passed would match only a whole wrap later. */
    cli();
    if (ahead >= ARM_MARGIN_TICKS &&
        (int16_t)((uint16_t)due - TCNT1) >= (int16_t)ARM_MARGIN_TICKS) {
        armed_portd = portd_for(head->coils);
        armed_portb = portb_for(head->coils);
        armed_due = due;
        OCR1A = (uint16_t)due;
        TIFR1 = _BV(OCF1A);
        TIMSK1 |= _BV(OCIE1A);
        armed = 1;
        sei();
        if (output_mode == BOX_MODE_STEP_DIR) {
            step_dir_prepare(head->coils, pulse_span_ticks());
        }
        return;
    }
    sei();
    uint32_t when = due;
    if (head->delay_ticks == 0 && !head->start) {
        /* Straight after the step before (a pause's 0, the last 0 of a wind): not late, and
         * the steps after it keep their times. */
    } else if (ahead < 0) {
        /* Late: play now and count the next delay from now, not from the missed moment. */
        ++late_count;
        when = now;
    } else {
        while ((int32_t)(ticks_now() - due) < 0) {
        }
    }
    cli();
    const uint8_t d = portd_for(head->coils);
    const uint8_t b = portb_for(head->coils);
    PORTD = d;
    PORTB = b;
    sei();
    step_played(when);
}

static void queue_step(const uint8_t* values, uint8_t start, uint32_t arrival) {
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
    off_reason = BOX_OFF_NONE;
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

static void refuse_machine(uint8_t detail) {
    halt(off_reason == BOX_OFF_NONE ? BOX_OFF_BAD_FRAME : off_reason);
    halted_reported = 1;
    send_error(BOX_ERROR_MACHINE, detail);
}

/* The host names what the lines drive. Whatever was queued or on is dropped and switched off
 * first; a change of mode passes through every line an input, so no line ever drives the level
 * the other mode meant. */
static void choose_mode(uint8_t mode, uint8_t reversed) {
    if (mode != BOX_MODE_PHASES && mode != BOX_MODE_STEP_DIR) {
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
    } else {
        step_dir_set_reversed(reversed);
        step_dir_take_lines();
    }
    output_mode = mode;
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
            /* A new session: nothing queued, nothing on, counts from 0. */
            all_off(off_reason);
            halted = 0;
            consumed = 0;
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
                send_error(BOX_ERROR_STRAY, detail);
            }
            return;
        case BOX_READ_ERROR:
            if (code == BOX_ERROR_STRAY) {
                /* Noise between frames acts on nothing: say so and go on. */
                send_error(code, detail);
                return;
            }
            halt(BOX_OFF_BAD_FRAME);
            send_error(code, detail);
            halted_reported = 1;
            return;
    }
}

static void watchdog(void) {
    /* Two looks in a row must agree: one reading of the time taken just as the counter wraps
     * may be a whole wrap out (a simulator shows that now and then), and a false trip would stop
     * a wind for nothing. The looks are microseconds apart, the limit is 200 ms. */
    static uint8_t strikes;
    if (lines == 0 && queue_size == 0) {
        strikes = 0;
        return;
    }
    const int32_t silence = (int32_t)(ticks_now() - last_host_byte);
    if (silence <= (int32_t)BOX_WATCHDOG_MS * (int32_t)TICKS_PER_MS) {
        strikes = 0;
        return;
    }
    if (++strikes < 2) {
        return;
    }
    strikes = 0;
    halt(BOX_OFF_WATCHDOG);
    notice_due = 1;
    notice_silence_ms = (uint16_t)((uint32_t)silence / TICKS_PER_MS);
    if (notice_silence_ms > 0x0FFF) {
        notice_silence_ms = 0x0FFF;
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

/* Sleeps until a byte arrives, a step plays, a byte can be sent or the watchdog wants a look.
 * Nothing is lost by sleeping: every source of work raises an interrupt, and interrupts are
 * enabled by the instruction just before the sleep, which runs before any of them is taken. */
static void sleep_until_needed(void) {
    cli();
    if (rx_tail != rx_head || fired) {
        sei();
        return;
    }
    const uint16_t wake_ticks = tx_size > 0 ? TX_WAKE_TICKS : IDLE_WAKE_TICKS;
    if (output_mode == BOX_MODE_STEP_DIR) {
        step_dir_wake_within(wake_ticks);
    } else {
        OCR1B = (uint16_t)(TCNT1 + wake_ticks);
        TIFR1 = _BV(OCF1B);
        TIMSK1 |= _BV(OCIE1B);
    }
    sleep_enable();
    sei();
    sleep_cpu();
    sleep_disable();
}

int main(void) {
    /* Every line an input until the host names the mode; the status line with its pull-up. */
    release_lines();
    PORTB |= _BV(STATUS_BIT);
    DDRB &= (uint8_t)~_BV(STATUS_BIT);

    UCSR0A = _BV(U2X0);
    UBRR0 = (uint16_t)((F_CPU / (8UL * BOX_BAUD)) - 1);
    UCSR0C = _BV(UCSZ01) | _BV(UCSZ00);
    UCSR0B = _BV(RXEN0) | _BV(TXEN0) | _BV(RXCIE0);

    TCCR1A = 0;
    TCCR1B = _BV(CS11) | _BV(CS10); /* clk/64: 4 us ticks at 16 MHz */
    TIMSK1 = _BV(TOIE1);
    set_sleep_mode(SLEEP_MODE_IDLE);

    box_reader_reset(&reader);
    sei();
    last_host_byte = ticks_now();
    last_due = last_host_byte;

    for (;;) {
        while (rx_tail != rx_head) {
            const uint8_t byte = rx_ring[rx_tail];
            rx_tail = (uint8_t)((rx_tail + 1) & (RX_SIZE - 1));
            receive(byte);
        }
        schedule();
        watchdog();
        report_played();
        tx_poll();
        sleep_until_needed();
    }
}
