-- Stored procedures of the Quorvel 5 Server stand-in. This file is applied
-- again whenever it changes (scripts/quorvel-server start), so it first drops
-- every routine it defines. Every routine runs with its owner's rights and a
-- fixed search path; clients hold EXECUTE on the ones they call and nothing
-- else (role "QuorvelClient").

DO $$
DECLARE r record;
BEGIN
    FOR r IN SELECT p.oid::regprocedure AS sig
               FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
              WHERE n.nspname = 'public'
    LOOP
        EXECUTE 'DROP ROUTINE ' || r.sig || ' CASCADE';
    END LOOP;
END $$;

DROP VIEW IF EXISTS "QueuedMessages";
DROP TYPE IF EXISTS "QueuedPhoneMessage" CASCADE;
DROP TYPE IF EXISTS "QueuedTextMessage" CASCADE;

-- Entries still to deliver, joined with their message.
CREATE VIEW "QueuedMessages" AS
SELECT q."AutoForwardID", q."Method", q."Addresses", q."QueueDate",
       m."MessageID", m."Kind", m."Recipients", m."MessageDateTime", m."Caller", m."Company", m."Phone",
       m."Subject", m."Urgent", m."Private", m."MessageDetails", m."MessageAction", m."PlainText",
       m."WillBeInAt", m."SenderName"
  FROM "AutoForwardQueue" q
  JOIN "Messages" m ON m."MessageID" = q."MessageID"
 WHERE NOT q."MarkedForDeletion";
REVOKE ALL ON "QueuedMessages" FROM PUBLIC;

-- A comma-separated list of queue entry identifiers ("12,15,31"); blanks
-- around an entry are allowed, anything else that is not a number is refused.
CREATE FUNCTION "ParseMessageList"(list text) RETURNS integer[]
LANGUAGE plpgsql IMMUTABLE SET search_path = public, pg_temp AS $$
DECLARE
    item text;
    ids integer[] := '{}';
BEGIN
    IF list IS NULL OR btrim(list) = '' THEN
        RETURN ids;
    END IF;
    FOREACH item IN ARRAY string_to_array(list, ',') LOOP
        item := btrim(item);
        IF item !~ '^[0-9]{1,9}$' THEN
            RAISE EXCEPTION 'Invalid queue entry identifier "%" in the message list', item
                USING ERRCODE = 'invalid_parameter_value';
        END IF;
        ids := ids || item::integer;
    END LOOP;
    RETURN ids;
END $$;

------------------------------------------------------------------------------
-- The service's own settings

CREATE FUNCTION "LoadOrvaletSettings"()
RETURNS TABLE ("Active" boolean, "ProcessEmails" boolean, "ProcessSMS" boolean, "ProcessPushover" boolean,
               "ProcessCheckTime" integer, "TempDirectory" text, "DetailedLog" boolean, "LimitLogs" boolean,
               "MaximumLogCount" integer, "LogSMSRequests" boolean, "AutoRefreshLog" boolean,
               "AutoRefreshMessageQueue" boolean, "EmailSubjectFormat" integer, "EmailSubject" text,
               "EmailSubjectField" integer, "EmailPhoneMessageTemplate" text, "EmailTextMessageTemplate" text,
               "SMSPhoneMessageTemplate" text, "SMSTextMessageTemplate" text,
               "PushoverPhoneMessageTemplate" text, "PushoverTextMessageTemplate" text,
               "DoServiceCheck" boolean)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT s."Active", s."ProcessEmails", s."ProcessSMS", s."ProcessPushover", s."ProcessCheckTime",
           s."TempDirectory", s."DetailedLog", s."LimitLogs", s."MaximumLogCount", s."LogSMSRequests",
           s."AutoRefreshLog", s."AutoRefreshMessageQueue", s."EmailSubjectFormat", s."EmailSubject",
           s."EmailSubjectField", s."EmailPhoneMessageTemplate", s."EmailTextMessageTemplate",
           s."SMSPhoneMessageTemplate", s."SMSTextMessageTemplate", s."PushoverPhoneMessageTemplate",
           s."PushoverTextMessageTemplate", s."DoServiceCheck"
      FROM "OrvaletSettings" s
$$;

CREATE FUNCTION "SaveOrvaletSettings"(
    "PActive" boolean, "PProcessEmails" boolean, "PProcessSMS" boolean, "PProcessPushover" boolean,
    "PProcessCheckTime" integer, "PTempDirectory" text, "PDetailedLog" boolean, "PLimitLogs" boolean,
    "PMaximumLogCount" integer, "PLogSMSRequests" boolean, "PAutoRefreshLog" boolean,
    "PAutoRefreshMessageQueue" boolean, "PEmailSubjectFormat" integer, "PEmailSubject" text,
    "PEmailSubjectField" integer, "PEmailPhoneMessageTemplate" text, "PEmailTextMessageTemplate" text,
    "PSMSPhoneMessageTemplate" text, "PSMSTextMessageTemplate" text, "PPushoverPhoneMessageTemplate" text,
    "PPushoverTextMessageTemplate" text, "PDoServiceCheck" boolean,
    "PSenderName" text DEFAULT NULL, "PSenderAddress" text DEFAULT NULL)
RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp AS $$
    INSERT INTO "OrvaletSettings" AS s (
        "RowID", "Active", "ProcessEmails", "ProcessSMS", "ProcessPushover", "ProcessCheckTime",
        "TempDirectory", "DetailedLog", "LimitLogs", "MaximumLogCount", "LogSMSRequests", "AutoRefreshLog",
        "AutoRefreshMessageQueue", "EmailSubjectFormat", "EmailSubject", "EmailSubjectField",
        "EmailPhoneMessageTemplate", "EmailTextMessageTemplate", "SMSPhoneMessageTemplate",
        "SMSTextMessageTemplate", "PushoverPhoneMessageTemplate", "PushoverTextMessageTemplate",
        "DoServiceCheck", "SenderName", "SenderAddress")
    VALUES (1, "PActive", "PProcessEmails", "PProcessSMS", "PProcessPushover", "PProcessCheckTime",
        "PTempDirectory", "PDetailedLog", "PLimitLogs", "PMaximumLogCount", "PLogSMSRequests", "PAutoRefreshLog",
        "PAutoRefreshMessageQueue", "PEmailSubjectFormat", "PEmailSubject", "PEmailSubjectField",
        "PEmailPhoneMessageTemplate", "PEmailTextMessageTemplate", "PSMSPhoneMessageTemplate",
        "PSMSTextMessageTemplate", "PPushoverPhoneMessageTemplate", "PPushoverTextMessageTemplate",
        "PDoServiceCheck", "PSenderName", "PSenderAddress")
    ON CONFLICT ("RowID") DO UPDATE SET
        "Active" = EXCLUDED."Active", "ProcessEmails" = EXCLUDED."ProcessEmails",
        "ProcessSMS" = EXCLUDED."ProcessSMS", "ProcessPushover" = EXCLUDED."ProcessPushover",
        "ProcessCheckTime" = EXCLUDED."ProcessCheckTime", "TempDirectory" = EXCLUDED."TempDirectory",
        "DetailedLog" = EXCLUDED."DetailedLog", "LimitLogs" = EXCLUDED."LimitLogs",
        "MaximumLogCount" = EXCLUDED."MaximumLogCount", "LogSMSRequests" = EXCLUDED."LogSMSRequests",
        "AutoRefreshLog" = EXCLUDED."AutoRefreshLog", "AutoRefreshMessageQueue" = EXCLUDED."AutoRefreshMessageQueue",
        "EmailSubjectFormat" = EXCLUDED."EmailSubjectFormat", "EmailSubject" = EXCLUDED."EmailSubject",
        "EmailSubjectField" = EXCLUDED."EmailSubjectField",
        "EmailPhoneMessageTemplate" = EXCLUDED."EmailPhoneMessageTemplate",
        "EmailTextMessageTemplate" = EXCLUDED."EmailTextMessageTemplate",
        "SMSPhoneMessageTemplate" = EXCLUDED."SMSPhoneMessageTemplate",
        "SMSTextMessageTemplate" = EXCLUDED."SMSTextMessageTemplate",
        "PushoverPhoneMessageTemplate" = EXCLUDED."PushoverPhoneMessageTemplate",
        "PushoverTextMessageTemplate" = EXCLUDED."PushoverTextMessageTemplate",
        "DoServiceCheck" = EXCLUDED."DoServiceCheck", "SenderName" = EXCLUDED."SenderName",
        "SenderAddress" = EXCLUDED."SenderAddress"
$$;

------------------------------------------------------------------------------
-- The companion application's communication settings (read only for clients)

CREATE FUNCTION "LoadSystemEmailSettings"(
    OUT "PActive" boolean, OUT "PMailServer" text, OUT "PMailPort" integer, OUT "PAccountUsername" text,
    OUT "PAccountPassword" text, OUT "PUsernameNotRequired" boolean, OUT "PSecureConnection" boolean,
    OUT "PESMTP" boolean, OUT "PAuthentication" integer, OUT "PAuthenticationMethod" integer,
    OUT "PSenderEmail" text, OUT "PSenderName" text, OUT "PEHLO" boolean, OUT "PSASL" boolean,
    OUT "PSASLOnly" boolean, OUT "PUseTLS" integer, OUT "PTLS" boolean, OUT "PTLS11" boolean,
    OUT "PTLS12" boolean, OUT "PSSL2" boolean, OUT "PSSL3" boolean)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT e."Active", e."MailServer", e."MailPort", e."AccountUsername", e."AccountPassword",
           e."UsernameNotRequired", e."SecureConnection", e."ESMTP", e."Authentication",
           e."AuthenticationMethod", e."SenderEmail", e."SenderName", e."EHLO", e."SASL", e."SASLOnly",
           e."UseTLS", e."TLS", e."TLS11", e."TLS12", e."SSL2", e."SSL3"
      FROM (SELECT 1) AS one LEFT JOIN "SystemEmailSettings" e ON true
$$;

CREATE FUNCTION "GetSystemSMSSettings"(
    OUT "PProviderID" integer, OUT "PProvider" text, OUT "PEnabled" boolean, OUT "PUsername" text,
    OUT "PPassword" text, OUT "PHTTPAPIID" text, OUT "PClientID" text, OUT "PSenderID" text,
    OUT "PKey" text, OUT "PSecret" text, OUT "PCallbackURL" text, OUT "PCallbackPort" text,
    OUT "PGatewayURL" text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT s."ProviderID", s."Provider", s."Enabled", s."Username", s."Password", s."HTTPAPIID",
           s."ClientID", s."SenderID", s."Key", s."Secret", s."CallbackURL", s."CallbackPort", s."GatewayURL"
      FROM (SELECT 1) AS one LEFT JOIN "SystemSMSSettings" s ON true
$$;

CREATE FUNCTION "LoadSystemPushoverSettings"(
    OUT "PActive" boolean, OUT "PApplicationKey" text, OUT "PUserKey" text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT p."Active", p."ApplicationKey", p."UserKey"
      FROM (SELECT 1) AS one LEFT JOIN "SystemPushoverSettings" p ON true
$$;

-- One row when any of the three accounts is set up, none otherwise.
CREATE FUNCTION "ShowCommunicationSettings"()
RETURNS TABLE ("EmailActive" boolean, "MailServer" text, "MailPort" integer, "AccountUsername" text,
               "AccountPassword" text, "SMSActive" boolean, "SMSProvider" text, "PushoverActive" boolean,
               "SenderEmail" text, "SenderName" text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT coalesce(e."Active", false), e."MailServer", e."MailPort", e."AccountUsername", e."AccountPassword",
           coalesce(s."Enabled", false), s."Provider", coalesce(p."Active", false),
           e."SenderEmail", e."SenderName"
      FROM (SELECT 1) AS one
      LEFT JOIN "SystemEmailSettings" e ON true
      LEFT JOIN "SystemSMSSettings" s ON true
      LEFT JOIN "SystemPushoverSettings" p ON true
     WHERE e."RowID" IS NOT NULL OR s."RowID" IS NOT NULL OR p."RowID" IS NOT NULL
$$;

CREATE FUNCTION "GetLabelList"()
RETURNS TABLE ("LabelName" text, "Caption" text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT l."LabelName", l."Caption" FROM "Labels" l ORDER BY l."LabelID"
$$;

------------------------------------------------------------------------------
-- Queue reads of the service: entries of one channel and kind that are not
-- marked for deletion, oldest first.

-- The columns every channel reads from its phone-message and text-message queue.
CREATE TYPE "QueuedPhoneMessage" AS (
    "AutoForwardID" integer, "MessageID" integer, "Recipients" text,
    "MessageDateTime" timestamp(0) without time zone, "Caller" text, "Company" text, "Phone" text,
    "Subject" text, "Urgent" boolean, "Private" boolean, "MessageDetails" integer, "MessageAction" integer,
    "PlainText" text, "WillBeInAt" text, "SenderName" text, "Addresses" text);

CREATE TYPE "QueuedTextMessage" AS (
    "AutoForwardID" integer, "MessageID" integer, "Recipients" text,
    "MessageDateTime" timestamp(0) without time zone, "Subject" text, "Urgent" boolean, "Private" boolean,
    "PlainText" text, "SenderName" text, "Addresses" text);

CREATE FUNCTION "QueuedPhoneMessages"(channel integer) RETURNS SETOF "QueuedPhoneMessage"
LANGUAGE sql STABLE SET search_path = public, pg_temp AS $$
    SELECT q."AutoForwardID", q."MessageID", q."Recipients", q."MessageDateTime", q."Caller", q."Company",
           q."Phone", q."Subject", q."Urgent", q."Private", q."MessageDetails", q."MessageAction",
           q."PlainText", q."WillBeInAt", q."SenderName", q."Addresses"
      FROM "QueuedMessages" q
     WHERE q."Method" = channel AND q."Kind" = 'P'
     ORDER BY q."QueueDate", q."AutoForwardID"
$$;

CREATE FUNCTION "QueuedTextMessages"(channel integer) RETURNS SETOF "QueuedTextMessage"
LANGUAGE sql STABLE SET search_path = public, pg_temp AS $$
    SELECT q."AutoForwardID", q."MessageID", q."Recipients", q."MessageDateTime", q."Subject", q."Urgent",
           q."Private", q."PlainText", q."SenderName", q."Addresses"
      FROM "QueuedMessages" q
     WHERE q."Method" = channel AND q."Kind" = 'T'
     ORDER BY q."QueueDate", q."AutoForwardID"
$$;

CREATE FUNCTION "GetAutoForwardEmailPhoneMessages"() RETURNS SETOF "QueuedPhoneMessage"
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT * FROM "QueuedPhoneMessages"(0) $$;

CREATE FUNCTION "GetAutoForwardEmailTextMessages"() RETURNS SETOF "QueuedTextMessage"
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT * FROM "QueuedTextMessages"(0) $$;

CREATE FUNCTION "GetAutoForwardSMSPhoneMessages"() RETURNS SETOF "QueuedPhoneMessage"
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT * FROM "QueuedPhoneMessages"(1) $$;

CREATE FUNCTION "GetAutoForwardSMSTextMessages"() RETURNS SETOF "QueuedTextMessage"
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT * FROM "QueuedTextMessages"(1) $$;

CREATE FUNCTION "GetAutoForwardPushoverPhoneMessages"() RETURNS SETOF "QueuedPhoneMessage"
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT * FROM "QueuedPhoneMessages"(4) $$;

CREATE FUNCTION "GetAutoForwardPushoverTextMessages"() RETURNS SETOF "QueuedTextMessage"
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT * FROM "QueuedTextMessages"(4) $$;

------------------------------------------------------------------------------
-- Queue maintenance of the service: mark delivered entries, then clear them.

-- The list is parsed once, then joined, so a long list over a long queue stays cheap.
CREATE FUNCTION "MarkQueuedEntries"(channel integer, list text) RETURNS void
LANGUAGE plpgsql SET search_path = public, pg_temp AS $$
DECLARE
    ids integer[] := "ParseMessageList"(list);
BEGIN
    UPDATE "AutoForwardQueue" q
       SET "MarkedForDeletion" = true
      FROM (SELECT DISTINCT unnest(ids) AS id) l
     WHERE q."Method" = channel AND q."AutoForwardID" = l.id;
END
$$;

CREATE FUNCTION "MarkQueuedEmailMessagesForDeletion"("PMessageList" text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT "MarkQueuedEntries"(0, "PMessageList") $$;

CREATE FUNCTION "MarkQueuedSMSMessagesForDeletion"("PMessageList" text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT "MarkQueuedEntries"(1, "PMessageList") $$;

CREATE FUNCTION "MarkQueuedPushoverMessagesForDeletion"("PMessageList" text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT "MarkQueuedEntries"(4, "PMessageList") $$;

CREATE FUNCTION "ClearMarkedMessagesFromQueue"() RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp
AS $$ DELETE FROM "AutoForwardQueue" WHERE "MarkedForDeletion" $$;

------------------------------------------------------------------------------
-- The Manager's queue view. "MessageType" and "Method" are display texts.

CREATE FUNCTION "GetAutoForwardQueue"()
RETURNS TABLE ("AutoForwardID" integer, "QueueDate" timestamp(0) without time zone, "MessageID" integer,
               "MessageType" text, "Method" text, "Addresses" text, "Subject" text)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT q."AutoForwardID", q."QueueDate", q."MessageID",
           CASE q."Kind" WHEN 'P' THEN 'Phone Message' ELSE 'Text Message' END,
           CASE q."Method" WHEN 0 THEN 'Email' WHEN 1 THEN 'SMS' ELSE 'Pushover' END,
           q."Addresses", q."Subject"
      FROM "QueuedMessages" q
     ORDER BY q."QueueDate", q."AutoForwardID"
$$;

CREATE FUNCTION "GetQueueCount"(OUT "PQueueCount" integer)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
AS $$ SELECT count(*)::integer FROM "QueuedMessages" $$;

CREATE FUNCTION "ClearMessageQueue"() RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp
AS $$ DELETE FROM "AutoForwardQueue" $$;

CREATE FUNCTION "DeleteQueuedMessagesByMessageType"("PMessageType" integer) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp
AS $$ DELETE FROM "AutoForwardQueue" WHERE "Method" = "PMessageType" $$;

CREATE FUNCTION "DeleteSelectedQueueMessages"("PMessageList" text) RETURNS void
LANGUAGE sql SECURITY DEFINER SET search_path = public, pg_temp
AS $$ DELETE FROM "AutoForwardQueue" WHERE "AutoForwardID" = ANY ("ParseMessageList"("PMessageList")) $$;

------------------------------------------------------------------------------
-- What the companion application does: take messages, queue them, keep its
-- communication settings and label captions. Used by tests and the demo
-- (superuser only).

CREATE FUNCTION "AddPhoneMessage"(
    "PRecipients" text DEFAULT NULL, "PMessageDateTime" timestamp without time zone DEFAULT localtimestamp(0),
    "PCaller" text DEFAULT NULL, "PCompany" text DEFAULT NULL, "PPhone" text DEFAULT NULL,
    "PSubject" text DEFAULT NULL, "PUrgent" boolean DEFAULT false, "PPrivate" boolean DEFAULT false,
    "PMessageDetails" integer DEFAULT 0, "PMessageAction" integer DEFAULT 0, "PPlainText" text DEFAULT NULL,
    "PWillBeInAt" text DEFAULT NULL, "PSenderName" text DEFAULT NULL)
RETURNS integer
LANGUAGE sql SET search_path = public, pg_temp AS $$
    INSERT INTO "Messages" ("Kind", "Recipients", "MessageDateTime", "Caller", "Company", "Phone", "Subject",
                            "Urgent", "Private", "MessageDetails", "MessageAction", "PlainText", "WillBeInAt",
                            "SenderName")
    VALUES ('P', "PRecipients", "PMessageDateTime", "PCaller", "PCompany", "PPhone", "PSubject",
            coalesce("PUrgent", false), coalesce("PPrivate", false), coalesce("PMessageDetails", 0),
            coalesce("PMessageAction", 0), "PPlainText", "PWillBeInAt", "PSenderName")
    RETURNING "MessageID"
$$;

CREATE FUNCTION "AddTextMessage"(
    "PRecipients" text DEFAULT NULL, "PMessageDateTime" timestamp without time zone DEFAULT localtimestamp(0),
    "PSubject" text DEFAULT NULL, "PUrgent" boolean DEFAULT false, "PPrivate" boolean DEFAULT false,
    "PPlainText" text DEFAULT NULL, "PSenderName" text DEFAULT NULL)
RETURNS integer
LANGUAGE sql SET search_path = public, pg_temp AS $$
    INSERT INTO "Messages" ("Kind", "Recipients", "MessageDateTime", "Subject", "Urgent", "Private",
                            "PlainText", "SenderName")
    VALUES ('T', "PRecipients", "PMessageDateTime", "PSubject", coalesce("PUrgent", false),
            coalesce("PPrivate", false), "PPlainText", "PSenderName")
    RETURNING "MessageID"
$$;

CREATE FUNCTION "QueueMessage"("PMessageID" integer, "PMethod" integer, "PAddresses" text)
RETURNS integer
LANGUAGE sql SET search_path = public, pg_temp AS $$
    INSERT INTO "AutoForwardQueue" ("MessageID", "Method", "Addresses")
    VALUES ("PMessageID", "PMethod", "PAddresses")
    RETURNING "AutoForwardID"
$$;

CREATE FUNCTION "SaveSystemEmailSettings"(
    "PActive" boolean DEFAULT NULL, "PMailServer" text DEFAULT NULL, "PMailPort" integer DEFAULT NULL,
    "PAccountUsername" text DEFAULT NULL, "PAccountPassword" text DEFAULT NULL,
    "PUsernameNotRequired" boolean DEFAULT NULL, "PSecureConnection" boolean DEFAULT NULL,
    "PESMTP" boolean DEFAULT NULL, "PAuthentication" integer DEFAULT NULL,
    "PAuthenticationMethod" integer DEFAULT NULL, "PSenderEmail" text DEFAULT NULL,
    "PSenderName" text DEFAULT NULL, "PEHLO" boolean DEFAULT NULL, "PSASL" boolean DEFAULT NULL,
    "PSASLOnly" boolean DEFAULT NULL, "PUseTLS" integer DEFAULT NULL, "PTLS" boolean DEFAULT NULL,
    "PTLS11" boolean DEFAULT NULL, "PTLS12" boolean DEFAULT NULL, "PSSL2" boolean DEFAULT NULL,
    "PSSL3" boolean DEFAULT NULL)
RETURNS void
LANGUAGE sql SET search_path = public, pg_temp AS $$
    DELETE FROM "SystemEmailSettings";
    INSERT INTO "SystemEmailSettings" VALUES (
        1, "PActive", "PMailServer", "PMailPort", "PAccountUsername", "PAccountPassword",
        "PUsernameNotRequired", "PSecureConnection", "PESMTP", "PAuthentication", "PAuthenticationMethod",
        "PSenderEmail", "PSenderName", "PEHLO", "PSASL", "PSASLOnly", "PUseTLS", "PTLS", "PTLS11", "PTLS12",
        "PSSL2", "PSSL3");
$$;

CREATE FUNCTION "SaveSystemSMSSettings"(
    "PProviderID" integer DEFAULT NULL, "PProvider" text DEFAULT NULL, "PEnabled" boolean DEFAULT NULL,
    "PUsername" text DEFAULT NULL, "PPassword" text DEFAULT NULL, "PHTTPAPIID" text DEFAULT NULL,
    "PClientID" text DEFAULT NULL, "PSenderID" text DEFAULT NULL, "PKey" text DEFAULT NULL,
    "PSecret" text DEFAULT NULL, "PCallbackURL" text DEFAULT NULL, "PCallbackPort" text DEFAULT NULL,
    "PGatewayURL" text DEFAULT NULL)
RETURNS void
LANGUAGE sql SET search_path = public, pg_temp AS $$
    DELETE FROM "SystemSMSSettings";
    INSERT INTO "SystemSMSSettings" VALUES (
        1, "PProviderID", "PProvider", "PEnabled", "PUsername", "PPassword", "PHTTPAPIID", "PClientID",
        "PSenderID", "PKey", "PSecret", "PCallbackURL", "PCallbackPort", "PGatewayURL");
$$;

CREATE FUNCTION "SaveSystemPushoverSettings"(
    "PActive" boolean DEFAULT NULL, "PApplicationKey" text DEFAULT NULL, "PUserKey" text DEFAULT NULL)
RETURNS void
LANGUAGE sql SET search_path = public, pg_temp AS $$
    DELETE FROM "SystemPushoverSettings";
    INSERT INTO "SystemPushoverSettings" VALUES (1, "PActive", "PApplicationKey", "PUserKey");
$$;

CREATE FUNCTION "SaveLabel"("PLabelName" text, "PCaption" text) RETURNS void
LANGUAGE sql SET search_path = public, pg_temp AS $$
    INSERT INTO "Labels" ("LabelName", "Caption") VALUES ("PLabelName", "PCaption")
    ON CONFLICT ("LabelName") DO UPDATE SET "Caption" = EXCLUDED."Caption"
$$;

------------------------------------------------------------------------------
-- Watching the queue. Queuing entries notifies channel orvalet_queue (once
-- per statement, at commit), so a service that listens hears of them at
-- once; "GetQueueState" is the cheapest look at the queue, for a service
-- that must look instead: the highest entry ever queued that is still in
-- the table, and whether queuing notifies.

CREATE FUNCTION "NotifyQueueChanged"() RETURNS trigger
LANGUAGE plpgsql SET search_path = public, pg_temp AS $$
BEGIN
    PERFORM pg_notify('orvalet_queue', '');
    RETURN NULL;
END
$$;

CREATE TRIGGER "AutoForwardQueueNotify" AFTER INSERT ON "AutoForwardQueue"
    FOR EACH STATEMENT EXECUTE FUNCTION "NotifyQueueChanged"();

CREATE FUNCTION "GetQueueState"(OUT "PLastEntry" integer, OUT "PNotifies" boolean)
LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS $$
    SELECT (SELECT coalesce(max("AutoForwardID"), 0) FROM "AutoForwardQueue"),
           EXISTS (SELECT FROM pg_trigger
                    WHERE tgrelid = '"AutoForwardQueue"'::regclass
                      AND tgname = 'AutoForwardQueueNotify' AND tgenabled <> 'D')
$$;

------------------------------------------------------------------------------
-- Rights: clients may call the programs' procedures and nothing else; a
-- routine added later by hand is not open to everyone either.

ALTER DEFAULT PRIVILEGES REVOKE EXECUTE ON ROUTINES FROM PUBLIC;
REVOKE EXECUTE ON ALL FUNCTIONS IN SCHEMA public FROM PUBLIC;
GRANT EXECUTE ON FUNCTION
    "LoadOrvaletSettings"(), "SaveOrvaletSettings"(boolean, boolean, boolean, boolean, integer, text, boolean,
        boolean, integer, boolean, boolean, boolean, integer, text, integer, text, text, text, text, text, text,
        boolean, text, text),
    "LoadSystemEmailSettings"(), "GetSystemSMSSettings"(), "LoadSystemPushoverSettings"(),
    "ShowCommunicationSettings"(), "GetLabelList"(),
    "GetAutoForwardEmailPhoneMessages"(), "GetAutoForwardEmailTextMessages"(),
    "GetAutoForwardSMSPhoneMessages"(), "GetAutoForwardSMSTextMessages"(),
    "GetAutoForwardPushoverPhoneMessages"(), "GetAutoForwardPushoverTextMessages"(),
    "MarkQueuedEmailMessagesForDeletion"(text), "MarkQueuedSMSMessagesForDeletion"(text),
    "MarkQueuedPushoverMessagesForDeletion"(text), "ClearMarkedMessagesFromQueue"(),
    "GetAutoForwardQueue"(), "GetQueueCount"(), "GetQueueState"(), "ClearMessageQueue"(),
    "DeleteQueuedMessagesByMessageType"(integer), "DeleteSelectedQueueMessages"(text)
TO "QuorvelClient";
