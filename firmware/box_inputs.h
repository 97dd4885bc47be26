/* The step box's inputs from the machine: a turn sensor on the coil form, a wire switch on the
 * tension arm and an emergency stop, each optional (BOX_INPUT_* in box_protocol.h).
 *
 * Pins, free in both output modes and on the CNC shield's own headers:
 *   turn sensor     PB3 (D11, the shield's Z end-stop)   PCINT3
 *   wire switch     PC1 (A1, the shield's Hold)           PCINT9
 *   emergency stop  PC0 (A0, the shield's Abort)          PCINT8
 * each an input with the chip's pull-up (the wiring adds a stronger one for a sensor's open
 * collector). The host says which are fitted and which level means active; an input not fitted
 * is never read, so a box without any behaves as one that has none.
 *
 * Every change of a fitted input's level raises a pin-change interrupt, which only looks at the
 * levels: it notes when each changed and, for the first change since the level last stood
 * still, the steps played and the moment. A wire switch or emergency stop that reads active
 * there has the lines cut at once, in the interrupt (box_cut_lines()), and its report is made on
 * the spot. Every other change counts only once the level has stood BOX_DEBOUNCE_TICKS
 * (inputs_poll(), from the main loop): bounce never makes an edge, and a glitch that goes back
 * makes none.
 */
#ifndef KELDRAVOST_BOX_INPUTS_H
#define KELDRAVOST_BOX_INPUTS_H

#include <stdint.h>

/* Provided by the main program (step_box.c), called from the pin-change interrupt, interrupts
 * off: every line off at once and held by the wiring's resistors, the main loop to halt the box
 * for reason; and the steps on the lines so far, modulo 4096, as BOX_PLAYED counts them. */
void box_cut_lines(uint8_t reason);
uint16_t box_steps_played_now(void);

/* The pins as inputs with their pull-ups; nothing fitted, nothing read. */
void inputs_init(void);
/* The host's word: fitted and active-high bits. An input whose wiring changes starts afresh from
 * its present level, without an edge; one whose wiring stays as it was keeps its state, so the
 * same word after every hello changes nothing. An emergency stop that is open keeps its wiring
 * until it closes: no word of the host's lets the lines go while it is open. An emergency stop
 * newly fitted and open cuts the lines as its edge would. */
void inputs_configure(uint8_t fitted, uint8_t active_high);
uint8_t inputs_fitted(void);
uint8_t inputs_active_high(void);
/* The inputs active now, as filtered (BOX_INPUT_* bits). */
uint8_t inputs_active(void);
/* The emergency stop is open (or has not stood closed long enough yet): the lines stay off. */
uint8_t inputs_stop_held(void);
/* The number the next report will carry, modulo 64. */
uint8_t inputs_next_report_number(void);

/* Nonzero while something waits for the main loop's look (a report, a level settling), so that
 * a main loop with nothing to do here spends one test on it. */
extern volatile uint8_t inputs_busy;
/* The main loop's look, while inputs_busy: levels that have stood long enough become the inputs'
 * state and make their reports; a wake-up is set for the next look while a level is still
 * settling. */
void inputs_poll(void);
/* A report to send: its seven values, with its age now; 0 when there is none. The report stays
 * until inputs_report_sent(). */
uint8_t inputs_report(uint8_t* values);
void inputs_report_sent(void);
/* Something waits for the main loop: a report, or a level settling (interrupts off). */
uint8_t inputs_want_look(void);

#endif /* KELDRAVOST_BOX_INPUTS_H */
