// What goes on in each conversation now, as the session says it: which conversations run, and the question or plan
// that waits for the user in each. The connection keeps it from its first message on, so that a panel opened later,
// a conversation shown again and a transcript drawn anew still show what waits; an answer given anywhere (the
// session clears the conversation's attention) removes it here too. A new socket starts it afresh: the session
// tells a browser that says hello what runs and what waits.
export function createLive() {
    const running = new Set();
    const asks = new Map(); // conversation id ('' for a message without one) → the waiting question or plan

    const key = (message) => (typeof message.sessionId === 'string' ? message.sessionId : '');

    return {
        note(message) {
            switch (message.type) {
            case 'agent.started':
            case 'session.busy':
                running.add(key(message));
                break;
            case 'agent.completed':
            case 'session.busy.cleared':
                running.delete(key(message));
                asks.delete(key(message));
                break;
            case 'ask_user.question':
            case 'agent.plan_approval':
                asks.set(key(message), message);
                break;
            case 'session.attention.cleared':
            case 'interaction.cleared':
                asks.delete(key(message));
                break;
            case 'session.deleted':
                running.delete(key(message));
                asks.delete(key(message));
                break;
            case 'worktree.busy':
                // Nothing runs in the worktree: nothing can wait for an answer either.
                if (!message.busy) {
                    running.clear();
                    asks.clear();
                }
                break;
            default:
                break;
            }
        },
        reset() {
            running.clear();
            asks.clear();
        },
        running: (id) => running.has(id || ''),
        // How many conversations wait for the user's answer.
        waiting: () => asks.size,
        // A conversation that waits, the first asked of those still waiting, or null.
        waitingIn: () => (asks.size ? [...asks.keys()][0] : null),
        // The question or plan waiting in the conversation, or one the session sent without a conversation.
        ask: (id) => asks.get(id || '') || asks.get('') || null,
    };
}

// The id a question or plan is answered by.
export function askId(message) {
    return typeof message.questionId === 'string' && message.questionId ? message.questionId : String(message.approvalId || '');
}

// The answer to a waiting question or plan, wherever it is given: it names the conversation and the question, and
// reaches that question alone. fields: {answer} for a question, {approved, feedback} for a plan.
export function answerMessage(ask, fields) {
    const message = ask.type === 'agent.plan_approval'
        ? {...fields, type: 'plan.respond', approvalId: askId(ask)}
        : {...fields, type: 'ask_user.answer', questionId: askId(ask)};
    if (typeof ask.sessionId === 'string' && ask.sessionId) message.sessionId = ask.sessionId;
    return message;
}
