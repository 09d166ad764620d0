// The model picker that the conversations and the build dashboard share: it offers only the models that can run,
// by the names their providers give, and starts on Plix's default model (kept in its configuration, so a secured
// site, another origin, starts on it too). Without a model it says "Connect a provider", which opens Settings > AI.
import {h, replace, text} from '../dom.js';

export function createModelPicker(context, onRender = () => {}) {
    let chosen = '';
    let entries = [];
    // The model chosen is the one chosen last, wherever the picker shows: Plix stores it as the default.
    const select = h('select', {'aria-label': 'Model', onchange: () => {
        chosen = select.value;
        context.send({type: 'settings.model.set', model: select.value});
    }});
    const connect = h('button.link', {type: 'button', hidden: true, 'data-role': 'connect-provider',
        title: 'Opens Plix > Settings > AI',
        onclick: () => {
            context.send({type: 'settings.open', pane: 'ai'});
            context.send({type: 'models.refresh'});
        }}, 'Connect a provider');

    function render(message) {
        const names = message.names && typeof message.names === 'object' ? message.names : {};
        entries = (Array.isArray(message.models) ? message.models : []).map((model) =>
            typeof model === 'string' ? {id: model, name: text(names[model]) || model}
                : {id: text(model.id || model.model), name: text(model.name || names[model.id] || model.id || model.model)});
        const offered = (id) => id && entries.some((model) => model.id === id);
        // The stored default when it can run, else the choice made here, else the first model offered.
        const stored = text(message.defaultModel);
        chosen = offered(stored) ? stored : offered(chosen) ? chosen : entries.length ? entries[0].id : '';
        select.hidden = !entries.length;
        connect.hidden = Boolean(entries.length);
        replace(select, entries.map((model) => h('option', {value: model.id, selected: model.id === chosen}, model.name)));
        select.value = chosen;
        onRender(entries);
    }

    return {select, connect, render, value: () => select.value, entries: () => entries};
}
