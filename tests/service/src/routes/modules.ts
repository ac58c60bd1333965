// The module list the service publishes (no sign-in needed). Tests set the answer verbatim, in either of
// its forms: a plain array of identifiers or {disabled, message, updatedAt}.

import { json, no_content } from '../http.ts';
import type { RouteFamily } from '../service.ts';

interface ModulesSection {
  answer: unknown;
}

export const modules: RouteFamily = {
  name: 'modules',
  register(router, { store }) {
    const data = store.section<ModulesSection>('modules', () => ({ answer: [] }));
    router.get('/api/app-modules', () => json(200, data.answer));
    router.post('/__control/modules', (ctx) => {
      data.answer = ctx.json();
      return no_content();
    });
  },
};
